// --progress json: standard error carries only JSON objects, each message the
// human form's line, the last the result with the summary's figures; none and
// auto say the same without them; standard output is the same in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "archive/path.h"
#include "backup_builder.h"
#include "compress.h"
#include "progress_json.h"
#include "run_kivpak.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;
using json = nlohmann::ordered_json;
namespace fsys = std::filesystem;

constexpr std::int64_t kTime = 1700000000;

// Two backups and the folders the commands work on, made anew for each run
// so that every mode starts from the same state.
class world {
 public:
  world() {
    const std::string zlib = R"({"compression":"zlib"})";
    sound_ = backupBuilder()
                 .file("", "package.json", zlib, kTime)
                 .file("", "index.php", fixture::zlibCompress("<?php"), kTime)
                 .file("wp-content\\uploads", "say hi.jpg", fixture::zlibCompress("hi"), kTime)
                 .file("wp-content\\uploads", "a.jpg", fixture::zlibCompress("first"), kTime)
                 .file("wp-content\\uploads", "a.jpg", fixture::zlibCompress("second"), kTime)
                 .writeInto(dir_, "sound.kivpak");
    damaged_ = backupBuilder()
                   .file("", "package.json", zlib, kTime)
                   .file("", "index.php", fixture::zlibCompress("<?php"), kTime)
                   .file("", "bad.txt", "not zlib", kTime)
                   .file("", "more.txt", fixture::zlibCompress("more"), kTime)
                   .writeInto(dir_, "damaged.kivpak");
    // A live site: one file edited, one missing.
    const outcome made = runKivpak({"extract", "-q", sound_, dir_.file("site")});
    EXPECT_EQ(made.status, 0) << made.err;
    std::ofstream(dir_.path() / "site" / "index.php") << "<?php // edited";
    fsys::remove(dir_.path() / "site" / "wp-content" / "uploads" / "a.jpg");
    // A file where the backup needs a folder.
    fsys::create_directories(dir_.path() / "clash");
    std::ofstream(dir_.path() / "clash" / "wp-content") << "a file";
  }

  // args with the placeholders replaced by this world's paths.
  std::vector<std::string> filled(std::vector<std::string> args) const {
    for (std::string& arg : args) {
      if (arg == "SOUND") {
        arg = sound_;
      } else if (arg == "DAMAGED") {
        arg = damaged_;
      } else if (arg == "OUT" || arg == "SITE" || arg == "CLASH" || arg == "NOWHERE") {
        std::string name = arg;
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        arg = dir_.file(name);
      }
    }
    return args;
  }

  // text with this world's folder as "DIR", so that runs in different
  // worlds compare.
  std::string neutral(std::string text) const {
    for (const std::string& root : {cleanPath(dir_.file("x"), nativeStyle), dir_.file("x")}) {
      const std::string prefix = root.substr(0, root.size() - 1);
      for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) {
        text.replace(at, prefix.size(), "DIR/");
      }
    }
    return text;
  }

 private:
  fixture::tempDir dir_;
  std::string sound_;
  std::string damaged_;
};

// The members' names as the backups store them, "\" between folders.
const std::set<std::string> kMemberNames{
    "package.json", "index.php", "wp-content\\uploads\\say hi.jpg", "wp-content\\uploads\\a.jpg",
    "bad.txt",      "more.txt"};

enum class shown { some, none, any };

struct jsonCase {
  std::string what;
  std::vector<std::string> args;  // the command first; --progress goes after it
  int exit;
  std::string result;
  std::vector<std::pair<std::string, std::int64_t>> counts;
  shown progress = shown::some;
  bool cancel = false;
};

// bad.txt's header and data, which a salvage loses.
constexpr std::int64_t kBadBytes = 4377 + 8;

const jsonCase kCases[] = {
    {"extract", {"extract", "SOUND", "OUT"}, 0, "ok", {{"files", 5}, {"replacedEarlier", 1}}},
    {"extract of a damaged member",
     {"extract", "--jobs", "1", "DAMAGED", "OUT"},
     1,
     "failed",
     {{"files", 2}}},
    {"restore",
     {"extract", "--overwrite", "if-changed", "SOUND", "SITE"},
     0,
     "ok",
     {{"files", 2},
      {"new", 1},
      {"overOlderFiles", 1},
      {"unchanged", 1},
      {"kept", 0},
      {"ownersChanged", 0}}},
    // index.php is there, so nothing is renamed into place until all is written.
    {"restore refused for a damaged member",
     {"extract", "--overwrite", "always", "DAMAGED", "SITE"},
     1,
     "failed",
     {{"files", 0}}},
    {"restore refused for a clash",
     {"extract", "--overwrite", "always", "SOUND", "CLASH"},
     1,
     "failed",
     {{"files", 0}}},
    {"dry run", {"extract", "--dry-run", "--overwrite", "if-newer", "SOUND", "SITE"}, 0, "ok", {}},
    {"salvage",
     {"extract", "--salvage", "DAMAGED", "OUT"},
     1,
     "failed",
     {{"files", 3}, {"replacedEarlier", 0}, {"membersLost", 1}, {"bytesLost", kBadBytes}}},
    {"quiet extract",
     {"extract", "--quiet", "SOUND", "OUT"},
     0,
     "ok",
     {{"files", 5}, {"replacedEarlier", 1}},
     shown::none},
    {"cancelled extract",
     {"extract", "SOUND", "OUT"},
     130,
     "cancelled",
     {{"files", 0}},
     shown::any,
     true},
    {"usage error", {"extract", "--jobs", "0", "SOUND", "OUT"}, 2, "failed", {}, shown::none},
    {"test", {"test", "SOUND"}, 0, "ok", {{"membersOk", 5}}},
    {"test of a damaged member", {"test", "DAMAGED"}, 1, "failed", {}},
    {"test with salvage",
     {"test", "--salvage", "DAMAGED"},
     1,
     "failed",
     {{"membersOk", 3}, {"membersLost", 1}, {"bytesLost", kBadBytes}}},
    {"diff that finds differences",
     {"diff", "SOUND", "SITE"},
     1,
     "ok",
     {{"differences", 2}, {"extras", 0}}},
    {"diff of a missing folder", {"diff", "SOUND", "NOWHERE"}, 2, "failed", {}},
};

outcome runIn(const world& w, const jsonCase& c, const std::string& mode) {
  std::vector<std::string> args = w.filled(c.args);
  args.insert(args.begin() + 1, {"--progress", mode});
  std::stop_source cancel;
  if (c.cancel) {
    cancel.request_stop();
  }
  // As on a terminal: json and none must not draw the line there either.
  return runKivpak(args, cancel.get_token(), true);
}

// A progress object: its seven keys, counts that add up, and the member's
// name as the backup has it.
void expectProgress(const json& object) {
  ASSERT_EQ(object.size(), 7u) << object;
  for (const char* key : {"done", "total", "bytes", "totalBytes"}) {
    ASSERT_TRUE(object.contains(key) && object[key].is_number_unsigned()) << object;
  }
  EXPECT_LE(object["done"], object["total"]) << object;
  EXPECT_LE(object["bytes"], object["totalBytes"]) << object;
  for (const char* key : {"rate", "secondsLeft"}) {
    ASSERT_TRUE(object.contains(key)) << object;
    EXPECT_TRUE(object[key].is_null() || object[key].is_number_unsigned()) << object;
  }
  ASSERT_TRUE(object.contains("current") && object["current"].is_string()) << object;
  const std::string current = object["current"];
  EXPECT_TRUE(current.empty() || kMemberNames.contains(current)) << object;
}

TEST(ProgressJson, EveryCommandSaysInObjectsWhatItSaysToPeople) {
  for (const jsonCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const world jsonWorld;
    const world noneWorld;
    const world autoWorld;
    const outcome asJson = runIn(jsonWorld, c, "json");
    const outcome asNone = runIn(noneWorld, c, "none");
    const outcome asAuto = runIn(autoWorld, c, "auto");
    EXPECT_EQ(asJson.status, c.exit) << asJson.err;
    EXPECT_EQ(asNone.status, c.exit) << asNone.err;
    EXPECT_EQ(jsonWorld.neutral(asJson.out), noneWorld.neutral(asNone.out));
    EXPECT_EQ(autoWorld.neutral(asAuto.out), noneWorld.neutral(asNone.out));

    // none draws no line; auto on a terminal does, and says what none says.
    EXPECT_EQ(asNone.err.find('\r'), std::string::npos) << asNone.err;
    if (c.progress == shown::some) {
      EXPECT_NE(asAuto.err.find('\r'), std::string::npos) << asAuto.err;
    }
    std::vector<std::string> human;
    for (const std::string& line : linesOf(noneWorld.neutral(asNone.err))) {
      if (!line.starts_with("Try 'kivpak ")) {  // the usage hint is for people only
        human.push_back(line.starts_with("kivpak: ") ? line.substr(8) : line);
      }
    }

    ASSERT_TRUE(asJson.err.ends_with("\n")) << asJson.err;
    const std::vector<std::string> lines = linesOf(asJson.err);
    std::vector<std::string> said;
    int progressObjects = 0;
    bool anError = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const json object = json::parse(lines[i], nullptr, false);
      ASSERT_TRUE(object.is_object()) << lines[i];
      if (i + 1 == lines.size()) {
        ASSERT_TRUE(object.contains("result")) << lines[i];
        json expected = {{"result", c.result}, {"exit", c.exit}};
        for (const auto& [key, value] : c.counts) {
          expected[key] = value;
        }
        EXPECT_EQ(object.dump(), expected.dump()) << "as people see it:\n"
                                                  << asNone.out << asNone.err;
      } else if (object.size() == 1 && (object.contains("warning") || object.contains("error"))) {
        anError = anError || object.contains("error");
        const json& text = object.begin().value();
        ASSERT_TRUE(text.is_string()) << lines[i];
        said.push_back(jsonWorld.neutral(text.get<std::string>()));
      } else {
        ++progressObjects;
        expectProgress(object);
      }
    }
    EXPECT_EQ(said, human);
    EXPECT_EQ(anError, c.result != "ok") << asJson.err;
    if (c.progress == shown::some) {
      EXPECT_GT(progressObjects, 0) << asJson.err;
    } else if (c.progress == shown::none) {
      EXPECT_EQ(progressObjects, 0) << asJson.err;
    }
  }
}

TEST(ProgressJson, AWrongModeIsAUsageErrorForPeople) {
  const outcome r = runKivpak({"test", "--progress", "xml", "site.kivpak"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kivpak: --progress takes auto, json or none: xml\n"
            "Try 'kivpak test --help'.\n");
}

// Reports at the given milliseconds, a byte read each: objects come at most
// four a second, the rate and the time left once a second of reports shows
// them, and names as the backup has them.
TEST(ProgressJson, AtMostFourObjectsASecondWithTheRateOnceKnown) {
  const std::int64_t millis[] = {0, 100, 200, 300, 600, 1500, 1600};
  std::size_t at = 0;
  std::ostringstream out;
  progressJson objects(out, [&] { return millis[at] * 1'000'000; });
  const std::string oddName = "wp\\say \"hi\"\x01\xFF.jpg";
  for (at = 0; at < std::size(millis); ++at) {
    extractProgress p;
    p.done = static_cast<std::int64_t>(at);
    p.total = 10;
    p.processedBytes = millis[at];
    p.totalBytes = 10'000;
    p.current = at == 0 ? std::string("Ready to extract") : oddName;
    p.ready = at == 0;
    objects.write(p);
  }
  std::vector<json> written;
  for (const std::string& line : linesOf(out.str())) {
    written.push_back(json::parse(line));
  }
  ASSERT_EQ(written.size(), 4u) << out.str();
  const std::int64_t expectedDone[] = {0, 3, 4, 5};
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i]["done"], expectedDone[i]);
  }
  EXPECT_EQ(written[0]["current"], "");  // the report before the first member names none
  EXPECT_EQ(written[1]["current"], "wp\\say \"hi\"\x01\xEF\xBF\xBD.jpg");
  EXPECT_TRUE(written[2]["rate"].is_null());
  EXPECT_TRUE(written[2]["secondsLeft"].is_null());
  EXPECT_EQ(written[3]["rate"], 1000);
  EXPECT_EQ(written[3]["secondsLeft"], 9);  // 8500 bytes at 1000 a second
}

}  // namespace
}  // namespace kivpak::cli
