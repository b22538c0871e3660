/*
 * Checks the cat, list and test commands by their exit status, standard output and standard error,
 * with runs of extract to compare against. A test builds a small backup in a temporary directory,
 * passes its path to runKivpak, which runs the command in this process, and compares the outcome
 * with the expected text. backupOf and binaryData make the backups for the tests on the
 * ReadCommands fixture, while RefusedBackups runs a table of commands over a table of backups. The
 * messages are part of what is tested, so rewording one in the program fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "archive/error.h"
#include "backup_builder.h"
#include "compress.h"
#include "run_kivpak.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;
using fixture::compressAs;

// Every byte value, and enough of them to take several output buffers.
std::string binaryData(std::size_t size) {
  std::string data(size, '\0');
  // The fixed seed gives the same bytes for the same size in every run. The type is unsigned so
  // that the multiplication below wraps instead of overflowing.
  std::uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245 + 12345;
    // The top byte is taken because the low bits of this kind of generator repeat quickly: the
    // lowest one merely alternates.
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// A backup whose members are compressed as kind ("gzip": zlib-named with
// gzip data).
backupBuilder backupOf(const std::string& kind,
                       std::initializer_list<std::pair<std::string, std::string>> members) {
  backupBuilder b;
  // package.json goes in first and as plain JSON, whatever the kind, since it names the
  // compression of the members after it. It is a member too, so counts are one higher than the
  // list passed in.
  b.file("", "package.json",
         R"({"compression":")" + std::string(kind == "gzip" ? "zlib" : kind) + R"("})");
  for (const auto& [path, data] : members) {
    // The last backslash splits folder from name: "wp\config.php" gives "wp" and "config.php".
    // Without one the folder is empty and the whole path is the name.
    const std::size_t slash = path.rfind('\\');
    b.file(slash == std::string::npos ? "" : path.substr(0, slash),
           path.substr(slash == std::string::npos ? 0 : slash + 1), compressAs(kind, data));
  }
  return b;
}

class ReadCommands : public testing::Test {
 protected:
  fixture::tempDir dir_;
};

TEST_F(ReadCommands, CatWritesTheMembersInTheOrderGivenInEveryCompression) {
  const std::string big = binaryData(700'000);
  const std::string text = "line one\r\nline two\n";
  for (const std::string kind : {"", "zlib", "gzip", "deflate", "bzip2"}) {
    const std::string backup =
        backupOf(kind, {{"database.sql", big}, {"wp\\config.php", text}, {"empty", ""}})
            .writeInto(dir_);
    // The backup holds database.sql first but it is asked for last, so output in archive order
    // would fail. The member stored with a backslash is asked for with a slash, and the empty one
    // must add nothing.
    const outcome r = runKivpak({"cat", backup, "wp/config.php", "empty", "database.sql"});
    EXPECT_EQ(r.status, 0) << kind << ": " << r.err;
    EXPECT_EQ(r.err, "") << kind;
    // Comparing inside EXPECT_TRUE keeps a failure from printing 700,000 bytes of binary data; the
    // size is shown instead.
    EXPECT_TRUE(r.out == text + big) << kind << ": " << r.out.size() << " bytes";
  }
}

TEST_F(ReadCommands, CatTakesTheLastMemberOfAPath) {
  const std::string backup =
      backupOf("zlib", {{"a.txt", "first"}, {"b.txt", "b"}, {"a.txt", "last"}}).writeInto(dir_);
  const outcome r = runKivpak({"cat", backup, "a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "last");
}

TEST_F(ReadCommands, CatRefusesANameThatIsNoMemberBeforeAnyOutput) {
  const std::string backup = backupOf("zlib", {{"d\\a.txt", "a"}}).writeInto(dir_);
  // The first name is a member, but d is only its folder. Empty output shows that the names are
  // checked before d/a.txt is written.
  const outcome r = runKivpak({"cat", backup, "d/a.txt", "d", "D/A.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kivpak: no such member: d\n");
}

TEST_F(ReadCommands, CatEndsAtADamagedMemberWithTheExtractionsMessage) {
  // The second member's stream is cut short: what came before may be out.
  std::string cut = compressAs("zlib", binaryData(600'000));
  // Losing the last 100 bytes takes away the stream's end with its checksum, so decoding cannot
  // finish.
  cut.resize(cut.size() - 100);
  backupBuilder b = backupOf("zlib", {{"good.txt", "good"}});
  b.file("", "bad.bin", cut);
  const std::string backup = b.writeInto(dir_);
  // good.txt is asked for again after the damaged member; the single error line and the output
  // size below show that the command stopped in between.
  const outcome r = runKivpak({"cat", backup, "good.txt", "bad.bin", "good.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("good"));
  EXPECT_LT(r.out.size(), 4 + 600'000u);
  const std::vector<std::string> err = linesOf(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_TRUE(err[0].starts_with("kivpak: Error extracting bad.bin: ")) << err[0];
}

TEST(RefusedBackups, EveryCommandRefusesThemAlikeAndWritesNothing) {
  // list only scans: it shows a backup whose members cannot be read (a
  // password, an unknown compression) and exits 0.
  enum class listing { refused, shown };
  struct refusal {
    std::string what;
    std::optional<backupBuilder> backup;  // none: nothing at the path
    int status;
    // The last line on standard error; "%s" is the backup's path, "..." the
    // platform's own words.
    std::string message;
    listing byList;
  };
  // The byte in a message is where the stray data starts. A header takes 4377 bytes, so a member
  // with one byte of data ends at 4378, "{}" at 4379 and "xyz" at 4380.
  const refusal cases[] = {
      {"encrypted", backupBuilder().file("", "package.json", R"({"encrypted": true})"), 1,
       "kivpak: This backup is password-protected. Use an unencrypted backup.", listing::shown},
      {"unknown compression", backupBuilder().file("", "package.json", R"({"compression": "xz"})"),
       1, "kivpak: This backup uses an unsupported compression format: xz", listing::shown},
      {"unknown compression, named before the encryption",
       backupBuilder().file("", "package.json", R"({"encrypted": true, "compression": "xz"})"), 1,
       "kivpak: This backup uses an unsupported compression format: xz", listing::shown},
      {"one stray byte after a member", backupBuilder().file("", "a", "1").raw("x"), 1,
       "kivpak: Ufullstendig filhode ved byte 4378", listing::refused},
      {"one stray byte after package.json", backupBuilder().file("", "package.json", "{}").raw("x"),
       1, "kivpak: Ufullstendig filhode ved byte 4379", listing::refused},
      {"stray bytes after a member", backupBuilder().file("", "a", "xyz").raw("stray"), 1,
       "kivpak: Ufullstendig filhode ved byte 4380", listing::refused},
      {"missing", std::nullopt, 1, "kivpak: open %s: ...", listing::refused},
  };
  struct reader {
    std::vector<std::string> args;  // "BACKUP" and "OUT" stand for the paths
    std::string before;             // standard error before the last line
  };
  const reader readers[] = {
      {{"list", "BACKUP"}, ""},
      {{"list", "--json", "BACKUP"}, ""},
      {{"extract", "BACKUP", "OUT"}, ""},
      {{"cat", "BACKUP", "package.json"}, ""},
      {{"test", "BACKUP"}, ""},
  };
  fixture::tempDir dir;
  const std::string out = dir.file("out");
  for (const refusal& c : cases) {
    const std::string backup = c.backup ? c.backup->writeInto(dir) : dir.file("missing.kivpak");
    std::string message = fill(c.message, {backup});
    // The system's error text differs between platforms, so for a message ending in "..." only the
    // part before the dots is compared.
    const bool platformWords = message.ends_with("...");
    if (platformWords) {
      message.resize(message.size() - 3);
    }
    for (const reader& command : readers) {
      std::vector<std::string> args = command.args;
      // Only an argument equal to the whole word is replaced, so "package.json" and the options
      // pass through unchanged.
      std::replace(args.begin(), args.end(), std::string("BACKUP"), backup);
      std::replace(args.begin(), args.end(), std::string("OUT"), out);
      SCOPED_TRACE(c.what + ": " + testing::PrintToString(command.args));
      const outcome r = runKivpak(args);
      // This covers list with and without --json. The other commands need the members' data and so
      // must still refuse the same backup.
      if (c.byList == listing::shown && args[0] == "list") {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out, "");
        continue;
      }
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, "");
      // An assertion, because the substr below relies on the prefix being there.
      ASSERT_TRUE(r.err.starts_with(command.before)) << r.err;
      const std::string last = r.err.substr(command.before.size());
      if (platformWords) {
        EXPECT_TRUE(last.starts_with(message)) << last;
        // At least one character must stand between the fixed part and the line end, and the only
        // line end must be the last character.
        EXPECT_GT(last.size(), message.size() + 1) << last;
        EXPECT_EQ(last.find('\n'), last.size() - 1) << last;
      } else {
        EXPECT_EQ(last, message + "\n");
      }
      // extract must refuse before it creates its output folder. The folder is shared by all
      // cases, so one left behind would fail the later ones as well.
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

TEST_F(ReadCommands, TestCountsTheSoundMembers) {
  for (const std::string kind : {"", "zlib", "gzip", "deflate", "bzip2"}) {
    const std::string backup =
        backupOf(kind, {{"a", "1"}, {"d\\b", binaryData(300'000)}}).writeInto(dir_);
    const outcome r = runKivpak({"test", backup});
    EXPECT_EQ(r.status, 0) << kind << ": " << r.err;
    // Three, because package.json is counted with a and d\b.
    EXPECT_EQ(r.out, "3 members OK\n") << kind;
    EXPECT_EQ(r.err, "") << kind;
    const outcome quiet = runKivpak({"test", "--quiet", backup});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
  }
}

TEST_F(ReadCommands, TestNamesTheFirstDamagedMemberAsExtractionWould) {
  // Bytes after the stream, then a stream cut short: the first one decides.
  const std::string backup = backupOf("zlib", {{"ok.txt", "ok"}})
                                 .file("", "trailing.txt", compressAs("zlib", "x") + "junk")
                                 .file("", "cut.txt", compressAs("zlib", "y").substr(0, 5))
                                 .writeInto(dir_);
  // The last error line of extract is the reference for test. Of the two damaged members,
  // trailing.txt comes first; cut.txt keeps 5 bytes, fewer than a zlib header and checksum take
  // together.
  const outcome extracted = runKivpak({"extract", backup, dir_.file("out")});
  EXPECT_EQ(extracted.status, 1);
  const std::vector<std::string> extractErr = linesOf(extracted.err);
  ASSERT_FALSE(extractErr.empty());
  // Members decoded at once still fail in archive order.
  for (const std::string jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs + " jobs");
    const outcome tested = runKivpak({"test", "-q", "--jobs", jobs, backup});
    EXPECT_EQ(tested.status, 1);
    EXPECT_EQ(tested.out, "");
    const std::vector<std::string> testErr = linesOf(tested.err);
    // Exactly one line: the second damaged member must not be reported, even when four jobs may
    // have reached it already.
    ASSERT_EQ(testErr.size(), 1u) << tested.err;
    EXPECT_EQ(testErr[0], extractErr.back());
    EXPECT_TRUE(testErr[0].starts_with("kivpak: Error extracting trailing.txt: ")) << testErr[0];
  }
}

TEST_F(ReadCommands, CancelledReadsSayItAndExitWith130) {
  const std::string backup = backupOf("zlib", {{"a", "1"}}).writeInto(dir_);
  std::stop_source cancel;
  // The stop is requested before the command starts, so the result does not depend on timing and
  // no member may be printed.
  cancel.request_stop();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"cat", backup, "a"}, {"test", backup}}) {
    const outcome r = runKivpak(args, cancel.get_token());
    EXPECT_EQ(r.status, 130) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "kivpak: Stopped before the end.\n") << args[0];
  }
}

}  // namespace
}  // namespace kivpak::cli
