// kivpak list as it goes out: controls escaped in JSON strings as in the
// table, and a long listing written entry by entry instead of built whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <streambuf>

#include "backup_builder.h"
#include "commands.h"
#include "job/format_bytes.h"
#include "run_kivpak.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;

// Keeps what it is given, and the largest piece given at once.
class recordingBuffer final : public std::streambuf {
 public:
  std::string text;
  std::size_t largestPiece = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto size = static_cast<std::size_t>(n);
    text.append(s, size);
    largestPiece = std::max(largestPiece, size);
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      text.push_back(traits_type::to_char_type(c));
      largestPiece = std::max<std::size_t>(largestPiece, 1);
    }
    return traits_type::not_eof(c);
  }
};

TEST(ListOutput, JsonEscapesEveryControlCharacterAndDel) {
  fixture::tempDir dir;
  // U+009B is a terminal's CSI: raw, "[2J" after it clears the screen. Member
  // names hold no C0 controls or quotes (refused as names Windows cannot
  // have); the compression hint may, and goes through the same escaping.
  const std::string backup =
      backupBuilder()
          .file("", "package.json", R"({"compression":"z\u009bz\u007f\t\u0001\u001f\"\\z"})")
          .file("",
                "a\xC2\x9B[2Jb\x7F\xC2\x80\xC2\x9F"
                "c",
                "x")
          .file("", "\xC3\xA9\xC2\xA0\xEF\xBF\xBD", "")
          .writeInto(dir);
  const outcome r = runKivpak({"list", "--json", backup});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("name":"a\u009b[2Jb\u007f\u0080\u009fc")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("compression":"z\u009bz\u007f\t\u0001\u001f\"\\z")"), std::string::npos)
      << r.out;
  // Characters above the controls stay as they are: é, U+00A0, U+FFFD.
  EXPECT_NE(r.out.find("\"name\":\"\xC3\xA9\xC2\xA0\xEF\xBF\xBD\""), std::string::npos) << r.out;
}

TEST(ListOutput, ManyMembersGoOutEntryByEntryInTheSameFormatAsEver) {
  fixture::tempDir dir;
  backupBuilder b;
  std::string json = R"({"entries":[)";
  std::vector<std::string> rows;
  const std::string folder = "wp-content\\plugins\\" + std::string(180, 'p');
  std::int64_t bytes = 0;
  const int count = 2500;
  for (int i = 0; i < count; ++i) {
    const std::string name = "file-" + std::to_string(i) + ".php";
    const std::string data(i % 100 == 0 ? 123456 : static_cast<std::size_t>(i % 1000), 'x');
    const std::int64_t mtime = i % 2 == 0 ? 0 : 1700000000;
    const std::int64_t offset = b.size() + 4377;
    b.file(folder, name, data, mtime);
    bytes += static_cast<std::int64_t>(data.size());
    json += std::string(i == 0 ? "" : ",") + R"({"name":")" + "wp-content\\\\plugins\\\\" +
            std::string(180, 'p') + "\\\\" + name + R"(","offset":)" + std::to_string(offset) +
            R"(,"length":)" + std::to_string(data.size()) + R"(,"mtime":)" + std::to_string(mtime) +
            R"(,"checksum":""})";
    char row[512];
    std::snprintf(row, sizeof row, "%6zu  %-19s  wp-content/plugins/%s/%s\n", data.size(),
                  mtime == 0 ? "-" : "2023-11-14 22:13:20", std::string(180, 'p').c_str(),
                  name.c_str());
    rows.push_back(row);
  }
  const std::string backup = b.writeInto(dir);
  json += R"(],"bytes":)" + std::to_string(bytes) +
          R"(,"compression":"","encrypted":false,"totalSize":)" + std::to_string(b.size()) + "}\n";
  std::string table = "  SIZE  MODIFIED (UTC)       PATH\n";
  for (const std::string& row : rows) {
    table += row;
  }
  table += std::to_string(count) + " members, " + formatBytes(bytes) +
           ", compression: none, not encrypted\n";

  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "json" : "table");
    const std::string& expected = asJson ? json : table;
    recordingBuffer buffer;
    std::ostream out(&buffer);
    std::ostringstream err;
    EXPECT_EQ(listCommand(backup, asJson, out, err), kExitOk) << err.str();
    EXPECT_TRUE(buffer.text == expected)
        << buffer.text.size() << " bytes, " << expected.size() << " expected; first difference at "
        << (std::mismatch(buffer.text.begin(), buffer.text.end(), expected.begin(), expected.end())
                .first -
            buffer.text.begin());
    // Entries reach the stream as they are formatted, never the whole listing at once.
    ASSERT_GT(expected.size(), 512u * 1024);
    EXPECT_LT(buffer.largestPiece, 4096u);
  }
}

}  // namespace
}  // namespace kivpak::cli
