/*
 * Extracts generated backups and checks both what lands on disk and what extractArchive reports,
 * running the Extraction tests once for each way of committing and threading. A test describes a
 * backup with backupBuilder; the fixture writes it to a temporary folder, scans it with
 * analyzeArchive and hands the scan result to extractArchive, in that order. Where a member fails
 * or is cancelled, the tests expect the members before it to stay and nothing to be left of it,
 * not even a temporary file. The EnsureEmptyDir tests stand apart and check which destinations are
 * accepted.
 */
#include "archive/extract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "archive/scanner.h"
#include "backup_builder.h"
#include "compress.h"
#include "shown_names.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;
using fixture::compressAs;

// Text that compresses well but not to nothing, long enough for several
// 4096-byte input reads and more than one 256 KiB copy buffer.
std::string sampleText(std::size_t size, char seed = 'a') {
  // The number steps by 7919 modulo the prime 10007, so the lines run 0, 7919, 5831 and so on, and
  // no number repeats within 10007 lines. The final resize cuts the last line to hit the requested
  // size exactly. Another seed gives different text, which shows whether joined pieces come out in
  // the right order.
  std::string s;
  s.reserve(size);
  for (std::size_t i = 0; s.size() < size; ++i) {
    s += "line " + std::to_string(i * 7919 % 10007) + " " + seed + "\n";
  }
  s.resize(size);
  return s;
}

// Compares two texts without printing them whole when they differ.
testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return testing::AssertionSuccess();
  }
  // If one text is a prefix of the other, the loop stops at the shorter length: "abc" against
  // "abcd" reports a first difference at byte 3.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
    ++at;
  }
  return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                     << ", first difference at byte " << at;
}

// The value goes in unescaped, so it must hold no quote or backslash. An empty one gives
// {"compression": ""}, which the tests use for backups whose members are stored plain.
std::string packageJson(const std::string& compression) {
  return R"({"compression": ")" + compression + R"("})";
}

// Every mode of the extraction must leave what one member at a time leaves.
struct mode {
  // Ends up in the generated test name, so it must be unique among the modes and made of
  // characters GoogleTest accepts there, such as letters and digits.
  const char* name;
  extractOptions options;
};
// By its name in test names and failure messages, not as a dump of bytes.
void PrintTo(const mode& m, std::ostream* out) {
  *out << m.name;
}

// Holds one backup and one destination at a time. A test that loops over a table has to call
// fresh() before each case, or the case would start with the previous one's files in out().
class Extraction : public testing::TestWithParam<mode> {
 protected:
  // Only names the folder. Nothing in the fixture creates it, so the extraction must, and
  // Preconditions can check that a refused call did not.
  std::string out() const { return dir_->file("out"); }

  // Writes and scans the backup, then extracts it into out().
  extractResult extract(const backupBuilder& backup, std::stop_source* stop = nullptr,
                        const progressFunc& callback = nullptr) {
    const std::string path = dir_->file("backup.kivpak");
    backup.writeTo(path);
    Result<archiveInfo> scanned = analyzeArchive(path);
    EXPECT_TRUE(scanned.ok()) << scanned.error().message();
    if (!scanned.ok()) {
      // A count of -1 matches no expected filesWritten, so a failed scan cannot pass for an
      // extraction that wrote nothing.
      return {-1, scanned.error()};
    }
    info_ = std::move(scanned).value();
    // Used when the test passes no stop source of its own; nobody asks it to stop, so such an
    // extraction runs to its end or to its first error.
    std::stop_source own;
    std::stop_source& source = stop ? *stop : own;
    // A clock that moves a second on every reading lets every report through.
    return extractArchive(
        source.get_token(), path, out(), &info_, callback,
        [this] { return clock_ += 1'000'000'000; }, GetParam().options);
  }

  std::string contents(const std::string& relative) const {
    // Going through u8string makes the name UTF-8 whatever the system's narrow encoding is. A file
    // that cannot be opened reads as an empty string here, so a test that must tell missing from
    // empty needs exists() or files().
    std::ifstream in(fsys::path(out()) / std::u8string(relative.begin(), relative.end()),
                     std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
  }
  bool exists(const std::string& relative) const {
    return fsys::exists(fsys::path(out()) / std::u8string(relative.begin(), relative.end()));
  }
  // Every file left in the destination, relative, with "/" separators.
  std::vector<std::string> files() const {
    // Files still under a temporary name are listed too, so comparing the whole list also proves
    // that none was left behind. The destination must exist, because recursive_directory_iterator
    // throws otherwise. The order of iteration is unspecified, hence the sort.
    std::vector<std::string> found;
    for (const auto& e : fsys::recursive_directory_iterator(out())) {
      if (e.is_regular_file()) {
        found.push_back(e.path().lexically_relative(out()).generic_string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // A new, empty folder for the next case of a table.
  void fresh() { dir_ = std::make_unique<fixture::tempDir>(); }

  // fresh() replaces this folder, while info_ and clock_ carry over between cases: the next scan
  // overwrites info_, and the clock just keeps rising.
  std::unique_ptr<fixture::tempDir> dir_ = std::make_unique<fixture::tempDir>();
  archiveInfo info_;
  std::int64_t clock_ = 0;
};

extractOptions modeOptions(bool grouped, unsigned jobs) {
  extractOptions o;
  o.groupCommits = grouped;
  o.jobs = jobs;
  return o;
}

// Each mode differs from the one before in a single setting, first groupCommits and then jobs, so
// a test that fails in one mode alone points at the setting behind it.
INSTANTIATE_TEST_SUITE_P(Modes, Extraction,
                         testing::Values(mode{"flushEach", modeOptions(false, 1)},
                                         mode{"grouped", modeOptions(true, 1)},
                                         mode{"grouped4Jobs", modeOptions(true, 4)}),
                         [](const testing::TestParamInfo<mode>& param) {
                           return std::string(param.param.name);
                         });

// The hint and the data may disagree: package.json can say zlib while the members are gzip, and
// the extraction still has to reproduce them.
struct kindCase {
  std::string hint;  // in package.json
  std::string data;  // how members are compressed
};

TEST_P(Extraction, EveryCompressionKindReproducesTheFiles) {
  const kindCase cases[] = {
      {"", ""},       {"zlib", "zlib"}, {"gzip", "gzip"},       {"zlib", "gzip"},
      {"gz", "zlib"}, {"bz2", "bzip2"}, {"deflate", "deflate"},
  };
  // At 700000 bytes the text needs three copy buffers of 262144 bytes, the last one partly filled,
  // so joins between buffers are covered.
  const std::string big = sampleText(700000);
  const std::string small = "<?php echo 'hei';\n";
  for (const kindCase& c : cases) {
    SCOPED_TRACE(c.hint + " / " + c.data);
    fresh();
    backupBuilder b;
    // package.json is written uncompressed under each hint, and nothing.txt has no data at all,
    // not even an empty compressed stream; both must still count as written. The backslash in the
    // folder name has to become a real folder level, as the lookup with "/" below shows.
    b.file("", "package.json", packageJson(c.hint))
        .file("wp-content\\uploads", "big.txt", compressAs(c.data, big), 1700000000)
        .file("", "index.php", compressAs(c.data, small))
        .file("empty", "nothing.txt", "");
    const extractResult r = extract(b);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(r.filesWritten, 4);
    EXPECT_EQ(contents("package.json"), packageJson(c.hint));
    EXPECT_TRUE(sameText(contents("wp-content/uploads/big.txt"), big));
    EXPECT_EQ(contents("index.php"), small);
    EXPECT_EQ(contents("empty/nothing.txt"), "");
  }
}

TEST_P(Extraction, ConcatenatedGzipMembersAndBzip2StreamsMakeOneFile) {
  const std::string a = sampleText(5000, 'a');
  const std::string b = sampleText(9000, 'b');
  for (const std::string kind : {"gzip", "bzip2"}) {
    SCOPED_TRACE(kind);
    fresh();
    // The 5000 and 9000 bytes are compressed separately and joined as bytes, so the decoder meets
    // a second header in mid-member. Stopping at the end of the first stream would leave 5000
    // bytes instead of 14000. Gzip data goes under the hint "zlib", which covers both formats.
    const extractResult r =
        extract(backupBuilder()
                    .file("", "package.json", packageJson(kind == "gzip" ? "zlib" : "bzip2"))
                    .file("d", "two.txt", compressAs(kind, a) + compressAs(kind, b)));
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_TRUE(sameText(contents("d/two.txt"), a + b));
  }
}

struct trailingCase {
  std::string what;
  std::string hint;
  std::string data;
  std::string reason;  // what follows "Error extracting d\two.txt: "
};

// Regression: a second stream, or other bytes, after a zlib or DEFLATE stream
// that fit in the decoder's last 4096-byte read were dropped without a word,
// and the member counted as written with only the first stream's content.
TEST_P(Extraction, BytesAfterTheStreamFailTheMemberAndLeaveNoFile) {
  // gzip and bzip2 allow another stream to follow, so there the extra bytes are taken as a header
  // and fail as one. zlib and DEFLATE have no such rule, and the expected message is the one about
  // data blocks. The small and large second streams differ in whether the rest fits in the read
  // that ended the first one.
  const std::string first = sampleText(20000, 'f');
  const std::string blocks = fixture::asShown(
      "This archive uses compressed data blocks that this version cannot decode: d/two.txt");
  const trailingCase cases[] = {
      {"zlib, small second stream", "zlib",
       fixture::zlibCompress(first) + fixture::zlibCompress("tail"), blocks},
      {"zlib, large second stream", "zlib",
       fixture::zlibCompress(first) + fixture::zlibCompress(sampleText(300000, 's')), blocks},
      {"zlib, one stray byte", "zlib", fixture::zlibCompress(first) + "x", blocks},
      {"deflate, small second stream", "deflate",
       fixture::deflateCompress(first) + fixture::deflateCompress("tail"), blocks},
      {"deflate, large second stream", "deflate",
       fixture::deflateCompress(first) + fixture::deflateCompress(sampleText(300000, 's')), blocks},
      {"gzip, garbage after a member", "zlib", fixture::gzipCompress(first) + "garbage!!",
       "gzip: incorrect header check"},
      {"bzip2, garbage after a stream", "bzip2", fixture::bzip2Compress(first) + "garbage!!",
       "bzip2: data is not a bzip2 stream"},
  };
  for (const trailingCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const extractResult r = extract(backupBuilder()
                                        .file("", "package.json", packageJson(c.hint))
                                        .file("d", "two.txt", c.data)
                                        .file("d", "three.txt", compressAs(c.hint, "3")));
    // The failure ends the whole extraction: three.txt is sound but comes after two.txt, so it is
    // not written, and the count of 1 is package.json alone.
    EXPECT_EQ(r.error.message(), fixture::asShown("Error extracting d/two.txt: ") + c.reason);
    EXPECT_EQ(r.filesWritten, 1);
    EXPECT_EQ(files(), std::vector<std::string>{"package.json"});
  }
}

// A member large enough to be decoded block by block with several jobs: the
// same file, or the same failure, in every mode.
TEST_P(Extraction, LargeBzip2MemberDecodesAsInEveryMode) {
  // bzip2 must not be able to shrink this data, or the member would be too small for the test. The
  // generator starts from a fixed state, so each run gets the same bytes, the first being 65. The
  // top byte of the state is used because the low bits of such a generator repeat after short
  // periods.
  std::string noise(1500000, '\0');
  std::uint32_t state = 1;
  for (char& c : noise) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  const std::string sound = fixture::bzip2Compress(noise);
  // Guards the premise of the test: below this size the member might not take the path for large
  // members, and the cases would prove nothing about it.
  ASSERT_GT(sound.size(), 1u << 20);
  std::string flipped = sound;
  // With blocks of 900000 bytes, the largest bzip2 has, the first block ends about 60 percent into
  // the stream, so a bit at three quarters lies in the second. By then the first block has decoded
  // without error, and its output must still not survive as a file.
  flipped[flipped.size() * 3 / 4] ^= 0x08;
  const struct {
    std::string what;
    std::string data;
    std::string message;
  } cases[] = {
      {"sound", sound, ""},
      {"flipped bit in the second block", flipped, "Error extracting big.bin: bzip2: corrupt data"},
      {"cut short", sound.substr(0, sound.size() - 100),
       "Error extracting big.bin: bzip2: unexpected end of compressed data"},
      {"bytes after the stream", sound + "x",
       "Error extracting big.bin: bzip2: data is not a bzip2 stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const extractResult r = extract(
        backupBuilder().file("", "package.json", packageJson("bzip2")).file("", "big.bin", c.data));
    EXPECT_EQ(r.error.message(), c.message);
    if (c.message.empty()) {
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print 1.5 million bytes of noise on a
      // mismatch.
      EXPECT_TRUE(contents("big.bin") == noise);
    } else {
      EXPECT_EQ(files(), std::vector<std::string>{"package.json"});
    }
  }
}

struct corruptCase {
  std::string what;
  std::string hint;
  std::string data;
  std::string message;
};

TEST_P(Extraction, DamagedDataFailsWithTheDecodersMessage) {
  const std::string text = sampleText(50000);
  std::string badAdler = fixture::zlibCompress(text);
  // A zlib stream ends with its Adler-32, so this leaves the compressed data intact and breaks the
  // checksum alone.
  badAdler.back() ^= 0x01;
  std::string badCrc = fixture::gzipCompress(text);
  // The gzip trailer is eight bytes, the CRC-32 and then the length, both little-endian. This
  // index is the first byte of the CRC-32.
  badCrc[badCrc.size() - 8] ^= 0x01;
  std::string badLength = fixture::gzipCompress(text);
  // The last byte is the top byte of the stored length, so 50000 becomes 50000 + 16777216 =
  // 16827216 while the CRC-32 still matches. That way the length check is the one that has to
  // fail.
  badLength[badLength.size() - 1] ^= 0x01;
  std::string badBzip2 = fixture::bzip2Compress(text);
  badBzip2[badBzip2.size() / 2] ^= 0x55;
  // 300 bytes keep the header whole, so opening the stream succeeds and the error comes from
  // reading it.
  const std::string truncated = fixture::zlibCompress(text).substr(0, 300);
  const std::string zlibText = fixture::zlibCompress(text);
  // Two of the four Adler-32 bytes remain: the text decodes completely, and still the member must
  // fail because its checksum cannot be verified.
  const std::string cutAdler = zlibText.substr(0, zlibText.size() - 2);
  // Reserved FLG bits (5 to 7) in the member's fourth byte.
  const auto reservedFlag = [](std::string member, int bit) {
    // The shift binds tighter than the OR, so bit 5 sets 0x20 and bit 7 sets 0x80. The member is
    // taken by value, which leaves the caller's string unchanged.
    member[3] = static_cast<char>(member[3] | 1 << bit);
    return member;
  };
  // The wording tells when the failure came. Errors in the first header carry "Cannot open gzip
  // file" or "Cannot decompress zlib file", while later ones, including a bad header on a second
  // gzip member, give the decoder's message alone. The byte strings with an explicit length need
  // it where they contain zero bytes, at which a plain literal would end.
  const corruptCase cases[] = {
      {"zlib checksum", "zlib", badAdler, "Error extracting f.txt: zlib: incorrect data check"},
      {"gzip CRC-32", "zlib", badCrc, "Error extracting f.txt: gzip: incorrect data check"},
      {"gzip length", "zlib", badLength, "Error extracting f.txt: gzip: incorrect length check"},
      {"bzip2 data", "bzip2", badBzip2, "Error extracting f.txt: bzip2: corrupt data"},
      {"zlib cut short", "zlib", truncated,
       "Error extracting f.txt: zlib: unexpected end of compressed data"},
      {"deflate cut short", "deflate", fixture::deflateCompress(text).substr(0, 300),
       "Error extracting f.txt: flate: unexpected end of compressed data"},
      {"not zlib at all", "zlib", "hello, world",
       "Error extracting f.txt: Cannot decompress zlib file f.txt: zlib: incorrect header check"},
      {"zlib asking for a dictionary", "zlib", std::string("\x78\xBB\x00\x00\x00\x01", 6),
       "Error extracting f.txt: Cannot decompress zlib file f.txt: zlib: preset dictionary not "
       "supported"},
      {"gzip header cut short", "zlib", std::string("\x1F\x8B\x08", 3),
       "Error extracting f.txt: Cannot open gzip file f.txt: gzip: unexpected end of compressed "
       "data"},
      {"zlib cut in its Adler-32", "zlib", cutAdler,
       "Error extracting f.txt: zlib: unexpected end of compressed data"},
      {"gzip reserved flag 5, first member", "zlib", reservedFlag(fixture::gzipCompress(text), 5),
       "Error extracting f.txt: Cannot open gzip file f.txt: gzip: unknown header flags set"},
      {"gzip reserved flag 7, first member", "zlib", reservedFlag(fixture::gzipCompress(text), 7),
       "Error extracting f.txt: Cannot open gzip file f.txt: gzip: unknown header flags set"},
      {"gzip reserved flag 6, second member", "zlib",
       fixture::gzipCompress(text) + reservedFlag(fixture::gzipCompress("more"), 6),
       "Error extracting f.txt: gzip: unknown header flags set"},
  };
  for (const corruptCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const extractResult r = extract(
        backupBuilder().file("", "package.json", packageJson(c.hint)).file("", "f.txt", c.data));
    EXPECT_EQ(r.error.message(), c.message);
    EXPECT_EQ(r.filesWritten, 1);
    EXPECT_EQ(files(), std::vector<std::string>{"package.json"});
  }
}

TEST_P(Extraction, ABackupCutShortAfterItsScanFailsTheMemberItCuts) {
  // Read ahead of the decoder or not, a member never reads past the file's
  // new end, and what it lacks fails it.
  const std::string text = sampleText(600000);
  struct cutCase {
    std::string hint;
    std::string data;
    std::string message;
  };
  const cutCase cases[] = {
      {"", text,
       "Error extracting f.txt: This archive uses compressed data blocks that this version cannot "
       "decode: f.txt"},
      {"zlib", fixture::zlibCompress(text),
       "Error extracting f.txt: zlib: unexpected end of compressed data"},
      {"bzip2", fixture::bzip2Compress(text),
       "Error extracting f.txt: bzip2: unexpected end of compressed data"},
  };
  for (const cutCase& c : cases) {
    SCOPED_TRACE(c.hint);
    fresh();
    // Written out instead of calling extract(), because the file has to be shortened between the
    // scan and the extraction.
    const std::string path = dir_->file("backup.kivpak");
    backupBuilder()
        .file("", "package.json", packageJson(c.hint))
        .file("", "f.txt", c.data)
        .file("", "after.txt", "after")
        .writeTo(path);
    const Result<archiveInfo> info = analyzeArchive(path);
    ASSERT_TRUE(info.ok());
    // Entries are in the order they were added: 0 is package.json, 1 is f.txt. The cut at half its
    // recorded length also removes after.txt, which must not be reached anyway once f.txt has
    // failed.
    const archiveEntry& cut = info.value().entries[1];
    fsys::resize_file(path, static_cast<std::uintmax_t>(cut.offset + cut.length / 2));
    // The empty stop token has no stop source behind it, so this extraction cannot be cancelled.
    const extractResult r = extractArchive({}, path, out(), &info.value(), nullptr,
                                           steadyNanoseconds, GetParam().options);
    EXPECT_EQ(r.error.message(), c.message);
    EXPECT_EQ(files(), std::vector<std::string>{"package.json"});
  }
}

TEST_P(Extraction, OneByteZlibMemberSniffsTheByteAfterIt) {
  // The sniff reads two bytes whatever the length; at the very end of the
  // backup the second one is missing, and that read's error ends the member.
  const extractResult r =
      extract(backupBuilder().file("", "package.json", packageJson("zlib")).file("", "f.txt", "x"));
  EXPECT_EQ(r.filesWritten, 1);
  // The read's own error follows the usual prefix. It is neither a header error nor an end-of-data
  // error from the decoder, since no decoder has been opened yet.
  EXPECT_EQ(r.error.message(), "Error extracting f.txt: read f.txt: unexpected end of file");
}

TEST_P(Extraction, RootMetadataFilesAreStoredWhateverTheCompression) {
  const std::string multisite = R"({"sites": [1, 2]})";
  // The names are matched without regard to case, and the folder "." counts as the root. The same
  // name below "sub" is an ordinary member, compressed like the others, so it must come out
  // decoded.
  const extractResult r = extract(backupBuilder()
                                      .file("", "Package.JSON", packageJson("bzip2"))
                                      .file(".", "MULTISITE.json", multisite)
                                      .file("sub", "package.json", fixture::bzip2Compress("{}"))
                                      .file("", "f.txt", ""));
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(contents("Package.JSON"), packageJson("bzip2"));
  EXPECT_EQ(contents("MULTISITE.json"), multisite);
  EXPECT_EQ(contents("sub/package.json"), "{}");
}

TEST_P(Extraction, ModificationTimes) {
  // Taken before the extraction, as the lower limit for a member that records no time.
  const auto before = fsys::file_time_type::clock::now();
  const extractResult r =
      extract(backupBuilder().file("", "old.txt", "o", 1500000000).file("", "untimed.txt", "u", 0));
  ASSERT_FALSE(r.error) << r.error.message();
  const auto seconds = [](fsys::file_time_type t) {
    // The epoch of file_clock depends on the implementation, so the time is converted to the
    // system clock before its seconds can be compared with the Unix time in the backup.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(t).time_since_epoch())
        .count();
  };
  EXPECT_EQ(seconds(fsys::last_write_time(fsys::path(out()) / "old.txt")), 1500000000);
  // A recorded time of 0 means that the file keeps the time of its writing; setting it literally
  // would give 1970. The minute of slack allows for file systems with coarse times or a slightly
  // different clock.
  EXPECT_GE(fsys::last_write_time(fsys::path(out()) / "untimed.txt"),
            before - std::chrono::minutes(1));
}

TEST_P(Extraction, SameNameTwiceKeepsTheLaterContent) {
  const extractResult r = extract(backupBuilder().file("a", "x.txt", "1").file("a", "x.txt", "22"));
  ASSERT_FALSE(r.error) << r.error.message();
  // The count is of members written, not of files in the destination: two members, one file.
  EXPECT_EQ(r.filesWritten, 2);
  EXPECT_EQ(contents("a/x.txt"), "22");
}

TEST_P(Extraction, MemberThroughAnEarlierFileFailsWithTheFileSystemsError) {
  // The second member needs a folder where the first has just put a file. The error must come
  // straight from the file system, without the prefix that data errors carry, and the file "a"
  // must survive.
  const extractResult r = extract(backupBuilder().file("", "a", "file").file("a", "b.txt", "x"));
  EXPECT_EQ(r.filesWritten, 1);
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.error.message().find("Error extracting"), std::string::npos) << r.error.message();
  EXPECT_EQ(files(), std::vector<std::string>{"a"});
}

TEST_P(Extraction, TakenTemporaryNameFailsTheLaterMember) {
  // Data goes to the member's name plus ".kivpak-tmp" before it gets its final name. Here an
  // earlier member already owns that name, and creating the temporary file must fail instead of
  // overwriting it.
  const extractResult r =
      extract(backupBuilder().file("", "x.txt.kivpak-tmp", "squatter").file("", "x.txt", "x"));
  EXPECT_EQ(r.filesWritten, 1);
  EXPECT_TRUE(r.error.message().starts_with("Cannot create x.txt: ")) << r.error.message();
  EXPECT_EQ(contents("x.txt.kivpak-tmp"), "squatter");
  EXPECT_FALSE(exists("x.txt"));
}

TEST_P(Extraction, ReportsEveryMemberAndEndsWithAllDone) {
  std::vector<extractProgress> reports;
  const extractResult r =
      extract(backupBuilder().file("", "a", "12345").file("", "b", "").file("", "c", "67890"),
              nullptr, [&](extractProgress p) { reports.push_back(std::move(p)); });
  ASSERT_FALSE(r.error) << r.error.message();
  ASSERT_FALSE(reports.empty());
  const extractProgress& last = reports.back();
  EXPECT_EQ(last.done, 3);
  EXPECT_EQ(last.total, 3);
  EXPECT_EQ(last.current, "c");
  // The three members hold 5, 0 and 5 bytes, so the total is 10 and the empty one adds to done but
  // not to the bytes.
  EXPECT_EQ(last.processedBytes, 10);
  EXPECT_EQ(last.totalBytes, 10);
  EXPECT_EQ(last.percent, 100);
  // One forced report after each member, with done counting up.
  std::vector<std::int64_t> dones;
  // Collapses runs of equal values, since the number of reports within a member is not fixed: 0,
  // 0, 1, 2, 2, 3 becomes 0, 1, 2, 3. A count that went back would add an element and fail the
  // comparison.
  for (const extractProgress& p : reports) {
    if (dones.empty() || dones.back() != p.done) {
      dones.push_back(p.done);
    }
  }
  EXPECT_EQ(dones, (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST_P(Extraction, AllEmptyMembersReportZeroPercent) {
  std::vector<extractProgress> reports;
  const extractResult r = extract(backupBuilder().file("", "a", "").file("", "b", ""), nullptr,
                                  [&](extractProgress p) { reports.push_back(std::move(p)); });
  ASSERT_FALSE(r.error) << r.error.message();
  ASSERT_FALSE(reports.empty());
  // With a total of 0 bytes there is nothing to divide by, so the percentage stays 0 even in the
  // last report, when both members are done.
  for (const extractProgress& p : reports) {
    EXPECT_EQ(p.percent, 0);
    EXPECT_EQ(p.totalBytes, 0);
  }
  EXPECT_EQ(reports.back().done, 2);
}

TEST_P(Extraction, CancelledBeforeTheFirstMember) {
  std::stop_source stop;
  stop.request_stop();
  const extractResult r = extract(backupBuilder().file("", "a", "1"), &stop);
  EXPECT_EQ(r.filesWritten, 0);
  EXPECT_TRUE(r.error.is(errCancelled()));
  // files() throws if the folder is absent, so this line also shows that the destination is made
  // even when the stop was requested beforehand.
  EXPECT_TRUE(files().empty());
}

TEST_P(Extraction, CancelledDuringAMemberLeavesNoFileForIt) {
  if (GetParam().options.jobs > 1) {
    // Workers report nothing while they read; GroupCommits.
    // CancelCommitsTheCompleteMembersOnly cancels a member on them instead.
    GTEST_SKIP() << "reports come between members";
  }
  // Cancels on the first report that member 2 makes while its data is read.
  const std::string big = sampleText(600000);
  for (const std::string hint : {"", "zlib", "bzip2"}) {
    SCOPED_TRACE(hint);
    fresh();
    std::stop_source stop;
    const extractResult r =
        extract(backupBuilder()
                    .file("", "package.json", packageJson(hint))
                    .file("d", "big.txt", compressAs(hint == "zlib" ? "gzip" : hint, big))
                    .file("", "after.txt", "later"),
                &stop, [&](const extractProgress& p) {
                  // A report that names the member while done is still 1 is one made during its
                  // reading; after it, done would be 2. The name appears as the backup has it,
                  // with a backslash.
                  if (p.current == "d\\big.txt" && p.done == 1) {
                    stop.request_stop();
                  }
                });
    EXPECT_TRUE(r.error.is(errCancelled())) << r.error.message();
    EXPECT_EQ(r.filesWritten, 1);
    EXPECT_EQ(files(), std::vector<std::string>{"package.json"});
  }
}

// Cancel was only seen when the decoder drew input: a member whose input was
// all drawn at once decoded to its end, gigabytes later, before the cancel
// took effect.
TEST_P(Extraction, CancelStopsADecompressionBombWithinABuffer) {
  const std::string stream = compressAs("bzip2", std::string(16 << 20, '\0'));
  std::string bomb;
  for (int i = 0; i < 64; ++i) {
    bomb += stream;  // 1 GiB of output from under 4 KiB, drawn by the first read
  }
  // The premise of the test: with all input taken in a single read, the decoder has no later read
  // at which it could notice the cancel.
  ASSERT_LT(bomb.size(), 4096u);
  // Cancels as soon as the temporary file has grown, then watches how much
  // more it grows; sampling can only miss growth, never invent it.
  std::stop_source stop;
  // Only this flag needs to be atomic. atCancel and largest are written by the watcher alone and
  // read here after join().
  std::atomic<bool> done{false};
  std::uintmax_t atCancel = 0;
  std::uintmax_t largest = 0;
  std::jthread watcher([&] {
    const fsys::path temporary = fsys::path(out()) / "bomb.bin.kivpak-tmp";
    while (!done) {
      std::error_code ec;
      // On failure file_size returns the largest possible value, so the size counts only when ec
      // is clear. Failure is normal here, before the temporary file exists and after it is
      // removed.
      const std::uintmax_t size = fsys::file_size(temporary, ec);
      if (!ec && size > 0 && !stop.stop_requested()) {
        atCancel = size;
        stop.request_stop();
      }
      largest = ec ? largest : std::max(largest, size);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const extractResult r = extract(
      backupBuilder().file("", "package.json", packageJson("bzip2")).file("", "bomb.bin", bomb),
      &stop);
  done = true;
  watcher.join();
  EXPECT_TRUE(r.error.is(errCancelled())) << r.error.message();
  // Both values start from the same sample, so the difference cannot wrap below zero. The limit of
  // 1 MiB is four copy buffers out of the 1 GiB that a late cancel would let through. Had the
  // watcher seen no growth, both would be 0, but then the cancel check above would fail.
  EXPECT_LE(largest - atCancel, 1u << 20);
  EXPECT_EQ(files(), std::vector<std::string>{"package.json"});
}

TEST_P(Extraction, Preconditions) {
  std::stop_source stop;
  // No file "x" exists, so getting these messages instead of an open error shows that the checks
  // come before the backup is touched. The mode is not passed on, so this test is the same in
  // each.
  EXPECT_EQ(extractArchive(stop.get_token(), "x", out(), nullptr, nullptr).error.message(),
            "No backup has been loaded");
  archiveInfo encrypted;
  // Both faults are set at once to fix the order: encryption is reported before the unsupported
  // format.
  encrypted.encrypted = true;
  encrypted.compression = "xz";
  EXPECT_EQ(extractArchive(stop.get_token(), "x", out(), &encrypted, nullptr).error.message(),
            "This backup is password-protected. Encrypted .kivpak files are not supported.");
  archiveInfo xz;
  // The format is given in capitals and reported in lower case.
  xz.compression = "XZ";
  EXPECT_EQ(extractArchive(stop.get_token(), "x", out(), &xz, nullptr).error.message(),
            "This backup uses an unsupported compression format: xz");
  EXPECT_FALSE(fsys::exists(out()));
}

TEST_P(Extraction, DestinationStaysWhenTheBackupCannotBeOpened) {
  archiveInfo info;
  info.entries.push_back({"a", 4377, 0, 0, ""});
  std::stop_source stop;
  // None of these levels exist yet. The extraction creates them all before it opens the backup,
  // and does not take them away when opening fails.
  const std::string destination = dir_->file("new/deeper/out");
  const extractResult r =
      extractArchive(stop.get_token(), dir_->file("missing.kivpak"), destination, &info, nullptr);
  EXPECT_EQ(r.filesWritten, 0);
  EXPECT_NE(r.error.message().find("missing.kivpak"), std::string::npos) << r.error.message();
  EXPECT_TRUE(fsys::is_directory(destination));
}

TEST(EnsureEmptyDir, Outcomes) {
  fixture::tempDir dir;
  const std::string missing = dir.file("a/b/c");
  // An Error converts to false when there is none, so EXPECT_FALSE means success here.
  EXPECT_FALSE(ensureEmptyDir(missing));
  EXPECT_TRUE(fsys::is_directory(missing));
  EXPECT_FALSE(ensureEmptyDir(missing)) << "an empty folder is fine";

  const std::string hidden = dir.file("hidden");
  fsys::create_directory(hidden);
  // The stream is a temporary, closed at the end of the statement, so the file exists before the
  // check. A name with a leading dot must count, or hidden files would be overwritten.
  std::ofstream(fsys::path(hidden) / ".htaccess") << "x";
  EXPECT_EQ(ensureEmptyDir(hidden).message(),
            "The destination folder is not empty. Choose a new or empty folder to avoid "
            "overwriting existing files.");

  const std::string withFolder = dir.file("withFolder");
  fsys::create_directories(fsys::path(withFolder) / "sub");
  // Only the first 34 characters are compared, as the full text is checked above. A subfolder
  // counts as content even with no file in it.
  EXPECT_EQ(ensureEmptyDir(withFolder).message().substr(0, 34),
            "The destination folder is not empt");

  const std::string file = dir.file("file");
  std::ofstream(file) << "x";
  EXPECT_EQ(ensureEmptyDir(file).message(), "The destination must be a normal folder");
}

TEST(EnsureEmptyDir, RefusesALinkToAnEmptyFolder) {
  fixture::tempDir dir;
  const std::string empty = dir.file("empty");
  fsys::create_directory(empty);
  const std::string link = dir.file("link");
  std::error_code ec;
  // Making links can need a privilege the user lacks, hence the error code and the skip. The
  // target is empty and would be accepted by itself, so a check that followed the link would let
  // it through.
  fsys::create_directory_symlink(empty, link, ec);
  if (ec) {
    GTEST_SKIP() << "cannot make a folder link here: " << ec.message();
  }
  EXPECT_EQ(ensureEmptyDir(link).message(), "The destination must be a normal folder");
}

}  // namespace
}  // namespace kivpak
