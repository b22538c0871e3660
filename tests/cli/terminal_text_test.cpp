// Member names are bytes from a stranger. What kivpak prints must never hand
// a terminal a control sequence: escape codes in a name once cleared the
// screen, retitled the terminal or painted a fake success line.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "archive/text.h"
#include "backup_builder.h"
#include "commands.h"
#include "progress_line.h"
#include "run_kivpak.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;

// The first byte a terminal could act on: a C0 control other than the line
// ends kivpak writes itself, DEL, a raw C1 byte, or a C1 character in UTF-8.
std::string::size_type firstControl(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool c0 = c < 0x20 && c != '\n' && c != '\r';
    const bool c1 = (c >= 0x80 && c <= 0x9F && (i == 0 || s[i - 1] != '\xC2')) ||
                    (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F);
    if (c0 || c == 0x7F || c1) {
      return i;
    }
  }
  return std::string::npos;
}

struct hostileName {
  std::string prefix;
  std::string name;
  std::string shown;  // how list shows it, or empty when the scan refuses it
};

const hostileName kNames[] = {
    {"", "del\x7f.txt", "del\\x7f.txt"},
    {"",
     "csi\xC2\x9B"
     "2J.txt",
     "csi\\u009b2J.txt"},
    {"",
     "raw\x9B"
     "2J.txt",
     "raw\\x9b2J.txt"},
    {"", "\xC3\xA6\xC3\xB8\xC3\xA5.txt", "\xC3\xA6\xC3\xB8\xC3\xA5.txt"},
    // Refused by an early rule, with escapes in a later segment.
    {"..\\\x1B]0;pwned\x07", "x.txt", ""},
    {"a?", "\x1B[2J\x1B[H42 files extracted to: /srv\r\n", ""},
    {"d", "\x1B[31mred\x1B[0m", ""},
};

TEST(TerminalText, HostileNamesReachNoTerminalRaw) {
  fixture::tempDir dir;
  for (const hostileName& c : kNames) {
    SCOPED_TRACE(testing::PrintToString(c.prefix + "/" + c.name));
    const std::string backup = backupBuilder().file(c.prefix, c.name, "x").writeInto(dir);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", backup},
          std::vector<std::string>{"extract", backup, dir.file("out")}}) {
      std::ostringstream out;
      std::ostringstream err;
      const int status = run(args, environment{}, out, err);
      EXPECT_EQ(firstControl(out.str()), std::string::npos) << args[0] << ": " << out.str();
      EXPECT_EQ(firstControl(err.str()), std::string::npos) << args[0] << ": " << err.str();
      if (args[0] == "list" && !c.shown.empty()) {
        EXPECT_EQ(status, 0) << err.str();
        EXPECT_NE(out.str().find("  " + c.shown + "\n"), std::string::npos) << out.str();
      }
      if (c.shown.empty()) {
        EXPECT_EQ(status, 1);
        const std::string text = err.str();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
      }
    }
    std::filesystem::remove_all(dir.file("out"));
  }
}

// Invisible and direction-changing characters make one name look like
// another: "photo" U+202E "gpj.php" shows as "photophp.jpg", "wp-login" U+200B
// ".php" as "wp-login.php". Wherever a name is shown they are escaped as C1
// controls are; the joiners U+200C and U+200D, which Persian and Indic names
// need, and the neighbours of the escaped ranges stay as they are. What the
// name matches is still its stored spelling.
TEST(TerminalText, InvisibleAndDirectionCharactersAreShownEscaped) {
  struct character {
    char32_t c;
    std::string shown;  // empty: shown as it stands
  };
  const character kCharacters[] = {
      {0x061C, "\\u061c"}, {0x200B, "\\u200b"}, {0x200E, "\\u200e"}, {0x200F, "\\u200f"},
      {0x2028, "\\u2028"}, {0x2029, "\\u2029"}, {0x202A, "\\u202a"}, {0x202B, "\\u202b"},
      {0x202C, "\\u202c"}, {0x202D, "\\u202d"}, {0x202E, "\\u202e"}, {0x2060, "\\u2060"},
      {0x2066, "\\u2066"}, {0x2067, "\\u2067"}, {0x2068, "\\u2068"}, {0x2069, "\\u2069"},
      {0xFEFF, "\\ufeff"}, {0x200C, ""},        {0x200D, ""},        {0x00E6, ""},
      {0x2027, ""},        {0x202F, ""},        {0x2065, ""},        {0x206A, ""},
      {0xFEFE, ""},
  };
  fixture::tempDir dir;
  for (const character& row : kCharacters) {
    const std::string raw = text::fromUtf16(std::u16string(1, static_cast<char16_t>(row.c)));
    const std::string name = "photo" + raw + "gpj.php";
    const std::string shown = "photo" + (row.shown.empty() ? raw : row.shown) + "gpj.php";
    SCOPED_TRACE(shown);
    const std::string backup = backupBuilder().file("d", name, "x").writeInto(dir);

    const outcome table = runKivpak({"list", backup});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("  d/" + shown + "\n"), std::string::npos) << table.out;
    const outcome json = runKivpak({"list", "--json", backup});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(R"("name":"d\\)" + shown + '"'), std::string::npos) << json.out;
    const std::string progress = progressText({50, 1, 2, "d\\" + name, 10, 20}, 200);
    EXPECT_TRUE(progress.ends_with("  d/" + shown)) << progress;
    const outcome cat = runKivpak({"cat", backup, "d/" + name});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, "x");

    // A member refused by its path names it in the error.
    const outcome refused =
        runKivpak({"list", backupBuilder().file("a?", name, "x").writeInto(dir, "refused.kivpak")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("a?/" + shown + "\n"), std::string::npos) << refused.err;
  }
}

// The window's detail line says "av" between the byte counts; the command
// line speaks English throughout.
TEST(ProgressLine, CountsBytesInEnglish) {
  std::ostringstream out;
  progressLine line(out);
  line.draw({50, 1, 2, "a.txt", 7340032, 109470105});
  EXPECT_NE(out.str().find("1 of 2 files  |  7.0 MB of 104.4 MB  |  50 %"), std::string::npos)
      << out.str();
}

TEST(ProgressLine, ShowsTheMemberEscaped) {
  std::ostringstream out;
  progressLine line(out, [] { return 200; });
  line.draw({50, 1, 2, "d\\\x1B[2J\xC2\x9B\x9B.txt", 10, 20});
  EXPECT_EQ(firstControl(out.str()), std::string::npos) << out.str();
  // The shortened name shows an invalid byte as U+FFFD, as the window does.
  EXPECT_NE(out.str().find("d/\\x1b[2J\\u009b\uFFFD.txt"), std::string::npos) << out.str();
}

// Regression: a job of many small files reports every member placed, and
// the line was drawn for each: 7.9 MB sent to the terminal for 100,000
// files, a third of the job's time. Reports come much closer together than
// a reader could follow; the last one is always drawn.
TEST(ProgressLine, DrawsAtMostTenTimesASecondAndAlwaysTheLastReport) {
  std::ostringstream out;
  std::int64_t now = 0;
  progressLine line(
      out, [] { return 80; }, [&now] { return now; });
  const auto draws = [&out] {
    const std::string drawn = out.str();
    return std::count(drawn.begin(), drawn.end(), '\r');
  };
  for (std::int64_t done = 1; done < 1000; ++done) {
    now += 1'000'000;  // a millisecond a member
    line.draw({static_cast<std::int64_t>(done / 10), done, 1000, "f", done, 1000});
  }
  EXPECT_EQ(draws(), 10);
  line.draw({100, 1000, 1000, "f", 1000, 1000});
  EXPECT_EQ(draws(), 11);
  EXPECT_NE(out.str().rfind("1000 of 1000 files"), std::string::npos) << out.str();
}

// Every line drawn stays short of the terminal's last column, whatever the
// width (a wrapped line leaves a copy of itself behind on every redraw), and
// what is dropped for room goes in order: the name's start, the name, the
// bar's width, the bar, the file counts, the byte counts, the rate.
TEST(ProgressLine, FitsEveryWidthAndDropsFieldsInOrder) {
  const extractProgress reports[] = {
      {7, 1234, 7820, "wp-content\\uploads\\2024\\05\\a-very-long-photo-name-from-a-phone.jpg",
       7340032, 109470105},
      {100, 200000, 200000, "d\\\x1B[2J\xC2\x9B\x9B.txt", 1LL << 40, 1LL << 40},
      {0, 0, 1, "", 0, 10},
  };
  for (const std::size_t columns : {2u, 10u, 20u, 31u, 40u, 60u, 80u, 100u, 120u, 200u}) {
    for (const extractProgress& p : reports) {
      SCOPED_TRACE(std::to_string(columns) + " columns, " + p.current);
      std::ostringstream out;
      // A second between reports: the second one has a rate and a time left.
      std::int64_t now = 0;
      progressLine line(
          out, [columns] { return columns; }, [&now] { return now += 1'000'000'000; });
      line.draw({p.percent, p.done, p.total, p.current, p.processedBytes / 2, p.totalBytes});
      line.draw(p);
      line.draw({p.percent, p.done, p.total, "a", p.processedBytes, p.totalBytes});
      line.clear();
      std::string drawn = out.str();
      if (columns == 200) {
        EXPECT_NE(drawn.find("B/s"), std::string::npos) << drawn;
      }
      for (std::size_t start = 0; start < drawn.size();) {
        const std::size_t end = std::min(drawn.find('\r', start + 1), drawn.size());
        const std::string shown = drawn.substr(start + 1, end - start - 1);
        EXPECT_LT(text::codePoints(shown), columns) << shown;
        EXPECT_EQ(shown.find('\n'), std::string::npos);
        start = end;
      }
    }
  }
  // By the terminal's width (its last column stays free): the percentage and
  // the time left stay longest.
  extractProgress p = reports[0];
  const rateFigures figures{"12.3 MB/s", "2:41 left"};
  const std::string counts = "1234 of 7820 files  |  7.0 MB of 104.4 MB  |  7 %";
  const std::string figured = counts + "  |  12.3 MB/s  |  2:41 left";
  const struct {
    std::size_t columns;
    std::string withName, withoutName;
  } widths[] = {
      {200,
       "[#-----------------------]  " + figured + "  \u2026-very-long-photo-name-from-a-phone.jpg",
       "[#-----------------------]  " + figured},
      {100, "[#-----------------]  " + figured, "[#-----------------]  " + figured},
      {80, figured, figured},
      {60, "7.0 MB of 104.4 MB  |  7 %  |  12.3 MB/s  |  2:41 left",
       "7.0 MB of 104.4 MB  |  7 %  |  12.3 MB/s  |  2:41 left"},
      {40, "7 %  |  12.3 MB/s  |  2:41 left", "7 %  |  12.3 MB/s  |  2:41 left"},
      {21, "7 %  |  2:41 left", "7 %  |  2:41 left"},
      {7, "7 %", "7 %"},
  };
  for (const auto& w : widths) {
    SCOPED_TRACE(std::to_string(w.columns) + " columns");
    EXPECT_EQ(progressText(p, w.columns - 1, figures), w.withName);
    extractProgress unnamed = p;
    unnamed.current.clear();
    EXPECT_EQ(progressText(unnamed, w.columns - 1, figures), w.withoutName);
  }
  // The name goes first, cut shorter before it goes; then the bar narrows.
  EXPECT_EQ(progressText(p, 119, figures),
            "[#-----------------------]  " + figured + "  \u2026-phone.jpg");
  EXPECT_EQ(progressText(p, 118, figures), "[#-----------------------]  " + figured);
  // Without a rate or a time left (the first report), the counts and the
  // bar take the room.
  EXPECT_EQ(progressText(p, 79), "[#-----------------------]  " + counts);
  // A stalled job has a rate and no time left.
  p.current.clear();
  EXPECT_EQ(progressText(p, 199, {"0 B/s", ""}),
            "[#-----------------------]  " + counts + "  |  0 B/s");
}

}  // namespace
}  // namespace kivpak::cli
