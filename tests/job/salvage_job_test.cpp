/*
 * Builds small backups, damages each in one known way, and checks which members runSalvageJob
 * saves and which it reports as lost. siteBackup writes the sound site and offers hooks for the
 * damage; cases() pairs each damage with the expected lists; treeOf, dataOf and mtimeOf compare
 * the extracted files with the site. Each test runs for stored, zlib and bzip2 data, because a
 * compressed member can reveal damage that a stored one cannot. checkSalvage, which is given no
 * destination, must give the same account as an extraction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "archive/header.h"
#include "backup_builder.h"
#include "compress.h"
#include "job/messages.h"
#include "job/salvage_job.h"
#include "pack_tree.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;
using fixture::rawMember;

constexpr auto kHeader = static_cast<std::int64_t>(headerSize);

// data is the plain content; build() compresses it, and the extracted file is compared with it.
struct member {
  std::string prefix;
  std::string name;
  std::string data;
  std::int64_t mtime;
  std::string path() const { return prefix.empty() ? name : prefix + "/" + name; }
};

// The same text on each call, so the extracted file can be compared with a fresh copy.
std::string sqlDump() {
  std::string dump;
  for (int i = 0; i < 400; ++i) {
    dump += "INSERT INTO wp_posts VALUES (" + std::to_string(i) + ", 'post " +
            std::to_string(i * 7) + "');\n";
  }
  return dump;
}

// After the root package.json, which names the compression.
const std::vector<member>& siteMembers() {
  // The order is that of the backup, and the cases rely on it: a cut at db.sql must also take
  // readme.txt, and readme.txt must stay last, directly before the end marker.
  static const std::vector<member> members{
      {"", "index.php", "<?php require __DIR__ . '/wp-blog-header.php';\n", 1600000001},
      {"wp-content", "style.css", "body { color: #333; }\n", 1600000002},
      {"", "db.sql", sqlDump(), 1600000003},
      {"", "readme.txt", "A site.\n", 1600000004},
  };
  return members;
}

// A site's backup, with a hook between the parts to damage them: each
// member's raw fields pass through damageMember, and bytes may be put
// before a member. kind is a compression name, "" for none.
struct siteBackup {
  std::string kind;
  std::function<void(const std::string& path, rawMember& raw)> damageMember;
  std::function<std::string(const std::string& path)> before;

  std::string build() const {
    backupBuilder b;
    const auto add = [&](const std::string& path, rawMember raw) {
      if (before) {
        // These bytes stand in front of the member's header and belong to no member's size.
        b.raw(before(path));
      }
      if (damageMember) {
        // The data is already compressed here, so a hook that flips bytes damages the compressed
        // stream and not the text.
        damageMember(path, raw);
      }
      b.add(std::move(raw));
    };
    rawMember hints;
    hints.name = "package.json";
    // Stored as plain text even in a compressed backup, since it has to be read before the
    // compression is known. Its mtime is left unset, which is why the tests do not compare it.
    hints.data = R"({"compression":")" + (kind.empty() ? std::string("none") : kind) + R"("})";
    add("package.json", hints);
    for (const member& m : siteMembers()) {
      rawMember raw;
      raw.prefix = m.prefix;
      raw.name = m.name;
      raw.data = fixture::compressAs(kind, m.data);
      raw.mtimeField = std::to_string(m.mtime);
      add(m.path(), raw);
    }
    b.endMarker();
    return b.bytes();
  }
};

// One way of damaging the backup and what must survive it. what also names the backup file and the
// output folders, so it must differ from case to case.
struct salvageCase {
  const char* what;
  // The damaged backup for a compression name.
  std::function<std::string(const std::string& kind)> make;
  std::vector<std::string> kept;  // paths as list shows them
  // Only members whose header could still be read appear here; one cut off within its header is in
  // neither list.
  std::vector<std::string> lost = {};
  // For a backup without compression, when it differs.
  std::optional<std::vector<std::string>> keptStored = {};
  // Optional rather than empty, because an empty list would itself be a valid expectation.
  std::optional<std::vector<std::string>> lostStored = {};
  bool compressedOnly = false;
  std::string timeless = {};  // a member kept without its time
  bool refused = false;       // the compression is unknown until it is named
};

std::string withDamage(const std::string& kind,
                       std::function<void(const std::string&, rawMember&)> damage) {
  return siteBackup{kind, std::move(damage), {}}.build();
}

const std::vector<std::string> kEverything{"package.json", "index.php", "wp-content/style.css",
                                           "db.sql", "readme.txt"};

// Keeps the order of the backup. A name that is not in kEverything is ignored without notice, so a
// misspelt one excludes nothing.
std::vector<std::string> allBut(std::initializer_list<std::string> missing) {
  std::vector<std::string> kept;
  for (const std::string& p : kEverything) {
    if (std::find(missing.begin(), missing.end(), p) == missing.end()) {
      kept.push_back(p);
    }
  }
  return kept;
}

// The same bytes for every case and mode, made once.
const std::string& randomBytes(std::size_t n, unsigned seed) {
  static std::map<std::pair<std::size_t, unsigned>, std::string> made;
  // A map never moves its elements, so the returned reference stays valid when later calls add
  // more. A new entry is empty, and the size check below then fills it once.
  std::string& bytes = made[{n, seed}];
  if (bytes.size() != n) {
    std::mt19937 random(seed);
    bytes.resize(n);
    for (std::size_t i = 0; i < n; i += 4) {
      const auto word = static_cast<std::uint32_t>(random());
      // The last word is cut short when n is no multiple of four: for n = 6 the second copy takes
      // two bytes.
      std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(4, n - i));
    }
  }
  return bytes;
}

std::vector<salvageCase> cases() {
  const auto sizeOf = [](const std::string& target, std::string field) {
    // Captured by copy: the hook runs long after sizeOf has returned. For the same reason the
    // cases below capture these helpers with [=], as cases() has returned by the time make is
    // called.
    return [target, field](const std::string&, rawMember& raw) {
      if (raw.prefix.empty() ? raw.name == target : raw.prefix + "/" + raw.name == target) {
        raw.sizeField = field;
      }
    };
  };
  const auto timeOf = [](const std::string& target) {
    return [target](const std::string& path, rawMember& raw) {
      if (path == target) {
        raw.mtimeField = "12:00";
      }
    };
  };
  // The end marker's name is blank, the rest of it not.
  const auto blankNameEnd = [](std::string backup) {
    rawMember end;
    end.sizeField = "99";
    end.mtimeField = "x";
    // Swaps the last header's length of bytes, so the backup passed in must still end with its end
    // marker.
    return backup.substr(0, backup.size() - kHeader) + fixture::headerBytes(end);
  };
  return {
      {.what = "sound",
       .make =
           [](const std::string& kind) {
             return siteBackup{kind, {}, {}}.build();
           },
       .kept = kEverything},
      {.what = "cut inside a member's data",
       .make =
           [](const std::string& kind) {
             const std::string sound = siteBackup{kind, {}, {}}.build();
             // The name lies within the header, so adding a header's length and 10 lands at least
             // ten bytes into the data. The header is whole, and db.sql can be reported by name.
             return sound.substr(0, sound.find("db.sql") + kHeader + 10);
           },
       .kept = allBut({"db.sql", "readme.txt"}),
       .lost = {"db.sql"}},
      {.what = "cut inside a header",
       .make =
           [](const std::string& kind) {
             const std::string sound = siteBackup{kind, {}, {}}.build();
             // The header of readme.txt is incomplete, so there is no member to report as lost,
             // only one fewer kept.
             return sound.substr(0, sound.find("readme.txt") + 100);
           },
       .kept = allBut({"readme.txt"})},
      {.what = "random bytes between two members",
       .make =
           [](const std::string& kind) {
             return siteBackup{kind,
                               {},
                               [](const std::string& path) {
                                 // No member is harmed, so all are kept, yet the stray bytes must
                                 // still be reported as a damage.
                                 return path == "db.sql" ? randomBytes(3000, 7) : std::string();
                               }}
                 .build();
           },
       .kept = kEverything},
      // Compressed, the decoder vouches for the length up to the next header.
      {.what = "damaged size field",
       .make = [=](const std::string& kind) { return withDamage(kind, sizeOf("db.sql", "9x")); },
       .kept = kEverything,
       .keptStored = allBut({"db.sql"}),
       .lostStored = std::vector<std::string>{"db.sql"}},
      {.what = "damaged mtime field",
       .make =
           [](const std::string& kind) {
             return withDamage(kind, [](const std::string& path, rawMember& raw) {
               if (path == "index.php") {
                 raw.mtimeField = "12:00";
               }
             });
           },
       .kept = kEverything,
       .timeless = "index.php"},
      {.what = "unsafe path in the middle",
       .make =
           [](const std::string& kind) {
             return withDamage(kind, [](const std::string& path, rawMember& raw) {
               if (path == "wp-content/style.css") {
                 // The name is reported as the damaged header gives it, since the original folder
                 // is recorded nowhere else.
                 raw.prefix = "../../outside";
               }
             });
           },
       .kept = allBut({"wp-content/style.css"}),
       .lost = {"../../outside/style.css"}},
      {.what = "corrupt compressed member",
       .make =
           [](const std::string& kind) {
             return withDamage(kind, [](const std::string& path, rawMember& raw) {
               if (path == "db.sql") {
                 // Two neighbouring bytes in the middle of the stream are flipped. In a stored
                 // member nothing would show the change and it would be kept, hence
                 // compressedOnly.
                 raw.data[raw.data.size() / 2] ^= 0x55;
                 raw.data[raw.data.size() / 2 + 1] ^= 0x55;
               }
             });
           },
       .kept = allBut({"db.sql"}),
       .lost = {"db.sql"},
       .compressedOnly = true},
      {.what = "two damages: a corrupt member and a cut",
       .make =
           [](const std::string& kind) {
             const std::string damaged =
                 withDamage(kind, [](const std::string& path, rawMember& raw) {
                   if (path == "index.php") {
                     raw.data[raw.data.size() / 2] ^= 0x55;
                     raw.data[raw.data.size() - 1] ^= 0x55;
                   }
                 });
             // Cut after the damage is applied, so that the first loss must not keep the second
             // from being found.
             return damaged.substr(0, damaged.find("db.sql") + kHeader + 5);
           },
       .kept = allBut({"index.php", "db.sql", "readme.txt"}),
       .lost = {"index.php", "db.sql"},
       .compressedOnly = true},
      // The search stops at the end marker: compressed, the data up to it
      // decodes; what follows it is not read.
      {.what = "damaged size field of the last member, a member after the end marker",
       .make =
           [=](const std::string& kind) {
             rawMember after;
             after.name = "after.txt";
             after.data = fixture::compressAs(kind, "not read");
             // The inner backup brings its own end marker, so after.txt stands between two of
             // them. It must appear neither as kept nor as lost.
             return backupBuilder()
                 .raw(withDamage(kind, sizeOf("readme.txt", "12x")))
                 .add(after)
                 .endMarker()
                 .bytes();
           },
       .kept = kEverything,
       .keptStored = allBut({"readme.txt"}),
       .lostStored = std::vector<std::string>{"readme.txt"}},
      {.what = "damaged mtime field, then an end marker whose other fields are not blank",
       .make =
           [=](const std::string& kind) {
             // With its time field damaged, readme.txt must still be kept whole, although the
             // header after it is recognisable as the end by its blank name alone.
             return blankNameEnd(withDamage(kind, timeOf("readme.txt")));
           },
       .kept = kEverything,
       .timeless = "readme.txt"},
      {.what = "damaged mtime field, then a NUL in the next member's folder",
       .make =
           [=](const std::string& kind) {
             return withDamage(kind, [=](const std::string& path, rawMember& raw) {
               // Calls the hook timeOf returns directly, to put two damages into one backup.
               timeOf("index.php")(path, raw);
               if (path == "wp-content/style.css") {
                 // Joined from pieces because a single literal with a NUL inside would end there
                 // when made into a string.
                 raw.prefix = std::string("wp") + '\0' + "content";
               }
             });
           },
       .kept = allBut({"wp-content/style.css"}),
       .lost = {std::string("wp") + '\0' + "content/style.css"},
       .timeless = "index.php"},
      // The document no longer parses, and the walk then meets damage.
      {.what = "package.json's size field one short",
       .make =
           [](const std::string& kind) {
             return withDamage(kind, [](const std::string& path, rawMember& raw) {
               if (path == "package.json") {
                 // For zlib the text has 22 bytes and the field says 21: the closing brace is left
                 // out of the document and becomes the first byte of what is read as the next
                 // header.
                 raw.sizeField = std::to_string(raw.data.size() - 1);
               }
             });
           },
       .kept = {},
       .refused = true},
      {.what = "32 MiB of random bytes after a damaged header",
       .make =
           [=](const std::string& kind) {
             // Up to the next header lie the member's data and 33554432 foreign bytes, so even the
             // decoder cannot confirm a length, and the member is lost in compressed backups too.
             return siteBackup{kind, sizeOf("wp-content/style.css", "?"),
                               [](const std::string& path) {
                                 return path == "db.sql" ? randomBytes(std::size_t{32} << 20, 11)
                                                         : std::string();
                               }}
                 .build();
           },
       .kept = allBut({"wp-content/style.css"}),
       .lost = {"wp-content/style.css"}},
  };
}

struct fileState {
  std::string data;
  std::int64_t mtime;
};

std::map<std::string, fileState> treeOf(const fsys::path& root) {
  std::map<std::string, fileState> tree;
  // A job that created nothing gives an empty tree instead of an exception from the directory
  // walk.
  if (!fsys::exists(root)) {
    return tree;
  }
  for (const fsys::path& relative : fixture::treeFiles(root)) {
    std::ifstream in(root / relative, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tree[fixture::utf8(relative)] = {data, fixture::modifiedSeconds(root / relative)};
  }
  return tree;
}

std::string dataOf(const std::string& path, const std::string& kind) {
  if (path == "package.json") {
    // Must stay the same text as build() writes, or each case that keeps package.json fails.
    return R"({"compression":")" + (kind.empty() ? std::string("none") : kind) + R"("})";
  }
  for (const member& m : siteMembers()) {
    if (m.path() == path) {
      return m.data;
    }
  }
  // An unknown path gives empty data; a stray file is caught by the comparison of the path lists.
  return {};
}

std::int64_t mtimeOf(const std::string& path) {
  for (const member& m : siteMembers()) {
    if (m.path() == path) {
      return m.mtime;
    }
  }
  return 0;
}

// The ways files are made durable, each of which must leave what one at a
// time leaves.
struct mode {
  const char* name;
  bool grouped;
  unsigned jobs;
  extractOptions options() const {
    extractOptions o;
    o.groupCommits = grouped;
    o.jobs = jobs;
    return o;
  }
};
const mode kModes[] = {
    {"flush each", false, 1},
    {"grouped", true, 1},
    {"grouped, 4 jobs", true, 4},
};

// The parameter is the compression name, empty for stored. Each test gets a fresh folder, but all
// cases and modes within a test share it.
class SalvageJob : public testing::TestWithParam<std::string> {
 protected:
  fixture::tempDir dir_;
};

TEST_P(SalvageJob, KeepsExactlyTheIntactMembersInEveryMode) {
  const std::string& kind = GetParam();
  for (const salvageCase& c : cases()) {
    if (c.compressedOnly && kind.empty()) {
      continue;
    }
    const std::vector<std::string>& kept = kind.empty() && c.keptStored ? *c.keptStored : c.kept;
    const std::vector<std::string>& lost = kind.empty() && c.lostStored ? *c.lostStored : c.lost;
    backupBuilder raw;
    raw.raw(c.make(kind));
    const std::string backup = raw.writeInto(dir_, std::string(c.what) + ".kivpak");
    for (const mode& m : kModes) {
      SCOPED_TRACE(std::string(c.what) + ", " + m.name);
      // A folder for each mode, so that no mode finds files left by another.
      const fsys::path out = dir_.path() / (std::string(c.what) + " " + m.name);
      std::stop_source stop;
      const salvageOutcome done =
          runSalvageJob(stop.get_token(), backup, fixture::utf8(out), {}, m.options(), {});
      if (c.refused) {
        EXPECT_EQ(done.error.message(), msg::kCompressionUnknown);
        // The refusal must come before anything is created at the destination.
        EXPECT_FALSE(fsys::exists(out));
        continue;
      }
      ASSERT_FALSE(done.error) << done.error.message();
      EXPECT_EQ(done.membersDone, static_cast<std::int64_t>(kept.size()));
      std::vector<std::string> lostNames;
      for (const damage& d : done.damages) {
        // Damages that cost no member, such as a bad time field, are also listed; only the lost
        // ones are compared.
        if (d.lost) {
          lostNames.push_back(fixture::utf8(fsys::path(d.name)));
          std::replace(lostNames.back().begin(), lostNames.back().end(), '\\', '/');
        }
      }
      EXPECT_EQ(lostNames, lost);
      // Each case but the sound one must report something, even if it keeps every member. The text
      // is compared here, so renaming that case breaks the check.
      EXPECT_EQ(done.damages.empty(), std::string(c.what) == "sound");
      const std::map<std::string, fileState> tree = treeOf(out);
      std::vector<std::string> found;
      for (const auto& [path, state] : tree) {
        found.push_back(path);
        EXPECT_EQ(state.data, dataOf(path, kind)) << path;
        if (path == c.timeless) {
          // Without a readable time the file keeps that of its writing, which is later than the
          // 2020 times in siteMembers().
          EXPECT_GT(state.mtime, mtimeOf(path)) << path;
        } else if (path != "package.json") {
          EXPECT_EQ(state.mtime, mtimeOf(path)) << path;
        }
      }
      std::vector<std::string> expected = kept;
      std::sort(expected.begin(), expected.end());
      // The map yields its paths sorted, so the expected list, kept in backup order, is sorted
      // first.
      EXPECT_EQ(found, expected);
      EXPECT_FALSE(fsys::exists(dir_.path() / "outside"));
    }
  }
}

TEST_P(SalvageJob, DamageBeforeThePackageJsonNeedsTheCompressionNamed) {
  const std::string& kind = GetParam();
  backupBuilder raw;
  raw.raw(withDamage(kind, [](const std::string& path, rawMember& m) {
    if (path == "package.json") {
      // Only the size field is unreadable, but the compression is named in this member, so the
      // others cannot be decoded either.
      m.sizeField = "x";
    }
  }));
  const std::string backup = raw.writeInto(dir_);
  const fsys::path out = dir_.path() / "out";
  std::stop_source stop;
  const salvageOutcome refused =
      runSalvageJob(stop.get_token(), backup, fixture::utf8(out), {}, {}, {});
  EXPECT_EQ(refused.error.message(), msg::kCompressionUnknown);
  EXPECT_FALSE(fsys::exists(out));

  // The same folder is used again, as the refused run left none. A stored backup must be named
  // "none": an empty name counts as not given.
  const salvageOutcome named = runSalvageJob(stop.get_token(), backup, fixture::utf8(out), {}, {},
                                             {{}, kind.empty() ? "none" : kind});
  ASSERT_FALSE(named.error) << named.error.message();
  // Naming the compression does not bring back package.json itself: four of five members are kept
  // and one is lost.
  EXPECT_EQ(named.membersDone, 4);
  EXPECT_EQ(named.membersLost(), 1);
  EXPECT_EQ(treeOf(out).size(), 4u);
  EXPECT_EQ(treeOf(out)["db.sql"].data, sqlDump());
}

TEST_P(SalvageJob, ACheckGivesTheExtractionsAccount) {
  const std::string& kind = GetParam();
  for (const salvageCase& c : cases()) {
    if (c.compressedOnly && kind.empty()) {
      continue;
    }
    SCOPED_TRACE(c.what);
    backupBuilder raw;
    raw.raw(c.make(kind));
    const std::string backup = raw.writeInto(dir_, std::string(c.what) + ".kivpak");
    std::stop_source stop;
    const fsys::path out = dir_.path() / c.what;
    const salvageOutcome extracted =
        runSalvageJob(stop.get_token(), backup, fixture::utf8(out), {}, {}, {});
    // With several workers, members may finish in another order; the account must be the same as
    // with one.
    for (unsigned jobs : {1u, 3u}) {
      const salvageOutcome checked = checkSalvage(stop.get_token(), backup, jobs, {}, {});
      if (c.refused) {
        EXPECT_EQ(checked.error.message(), extracted.error.message());
        continue;
      }
      ASSERT_FALSE(checked.error) << checked.error.message();
      EXPECT_EQ(checked.membersDone, extracted.membersDone);
      EXPECT_EQ(checked.membersLost(), extracted.membersLost());
      EXPECT_EQ(checked.bytesLost(), extracted.bytesLost());
      // Stops here on a difference, since the loop below indexes both lists by the same position
      // and so compares their order too.
      ASSERT_EQ(checked.damages.size(), extracted.damages.size());
      for (std::size_t i = 0; i < checked.damages.size(); ++i) {
        EXPECT_EQ(checked.damages[i].reason, extracted.damages[i].reason);
        EXPECT_EQ(checked.damages[i].offset, extracted.damages[i].offset);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compressions, SalvageJob, testing::Values("", "zlib", "bzip2"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           // A test name may not be empty, so the stored variant needs a word of
                           // its own.
                           return param.param.empty() ? std::string("stored") : param.param;
                         });

}  // namespace
}  // namespace kivpak
