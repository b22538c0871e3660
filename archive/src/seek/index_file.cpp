/*
 * Stores a seek index in a file of its own and reads it back. Writing encodes the index into one
 * string, puts it in a temporary file and renames that into place. Opening checks the layout, the
 * checksum, the key and the sense of the tables, in that order, before an object exists. The
 * tables are then held in memory, while the windows stay in the file and are read on demand,
 * through offsets that count from the start of the window area.
 */
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>

#include "archive/seek_index_file.h"
#include "fs/file.h"

namespace kivpak {
namespace {

// Layout: a head of magic (8 bytes), version (4), key length (4) and the counts of members, points
// and window bytes (8 each), 40 bytes in all; then the key, the member records, the point records,
// the windows and a CRC-32. encodeSeekIndex and decodeSeekIndex must change together, and
// kSeekIndexVersion with them.
constexpr std::string_view kMagic = "KIVPAKIX";
constexpr std::uint64_t kHeadSize = 40;
constexpr std::uint64_t kRecordSize = 32;
constexpr std::uint64_t kChecksumSize = 4;
constexpr std::uint8_t kLastCoding = static_cast<std::uint8_t>(memberCoding::bzip2);
constexpr std::uint32_t kMaxWindow = 32768;

constexpr std::string_view kDamaged = "seek index %s: damaged";

// Paths are UTF-8 everywhere in the core.
std::filesystem::path pathOf(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Numbers are stored lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03
// 02 01.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>(v >> (8 * i)));
  }
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>(v >> (8 * i)));
  }
}
std::uint32_t get32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    // The cast to unsigned matters: where char is signed, a byte of 0x80 or more would extend its
    // sign over the bits already gathered.
    v = v << 8 | static_cast<unsigned char>(p[i]);
  }
  return v;
}
std::uint64_t get64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = v << 8 | static_cast<unsigned char>(p[i]);
  }
  return v;
}

// zlib takes the length as a uInt, so long data goes in pieces of at most 1 GiB; 2.5 GiB takes
// three calls. Passing the previous result as crc continues a checksum, and 0 starts one.
std::uint32_t crcOf(std::uint32_t crc, const char* data, std::size_t length) {
  while (length > 0) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), n));
    data += n;
    length -= n;
  }
  return crc;
}

// Whether the members and points make sense together: a cursor may use them.
bool sound(const seekIndex& index, std::uint64_t windows) {
  for (const memberSeek& m : index.members) {
    // firstPoint is compared first, so the subtraction cannot wrap. With 10 points, a member with
    // firstPoint 8 and pointCount 3 is refused, because only 2 remain.
    if (static_cast<std::uint8_t>(m.coding) > kLastCoding || m.firstPoint > index.points.size() ||
        m.pointCount > index.points.size() - m.firstPoint ||
        (m.coding == memberCoding::stored && m.pointCount != 0)) {
      return false;
    }
    const auto first = static_cast<std::size_t>(m.firstPoint);
    for (std::size_t i = first; i < first + m.pointCount; ++i) {
      const seekPoint& p = index.points[i];
      // Offsets rise strictly and stay below the decoded size, so a member of size 0 can have no
      // points.
      if (p.decoded >= m.decodedSize || (i > first && p.decoded <= index.points[i - 1].decoded)) {
        return false;
      }
      if (m.coding == memberCoding::bzip2) {
        // Here bit and window are the start and end of a block and extra is the level digit. The
        // first block must start at 0, because the engine decodes from its first point when given
        // none.
        if (p.window <= p.bit || p.extra < '1' || p.extra > '9' || (i == first && p.decoded != 0)) {
          // In the other codings window and windowLength name a range of the window area. The
          // start is compared before the subtraction, so that it cannot wrap.
          return false;
        }
      } else if (p.extra > kMaxWindow || p.window > windows ||
                 p.windowLength > windows - p.window || p.windowLength == 0) {
        return false;
      }
    }
    // The bzip2 engine reaches data through points alone, so without one it would produce nothing
    // for a member that has data.
    if (m.coding == memberCoding::bzip2 && m.pointCount == 0 && m.decodedSize != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string encodeSeekIndex(std::string_view key, const seekIndex& index,
                            std::string_view windows) {
  std::string out(kMagic);
  put32(out, kSeekIndexVersion);
  put32(out, static_cast<std::uint32_t>(key.size()));
  put64(out, index.members.size());
  put64(out, index.points.size());
  put64(out, windows.size());
  out += key;
  for (const memberSeek& m : index.members) {
    // The coding is widened to 64 bits so that a member record fills its 32 bytes.
    put64(out, static_cast<std::uint8_t>(m.coding));
    put64(out, m.decodedSize);
    put64(out, m.firstPoint);
    put64(out, m.pointCount);
  }
  for (const seekPoint& p : index.points) {
    put64(out, p.decoded);
    put64(out, p.bit);
    put64(out, p.window);
    put32(out, p.windowLength);
    put32(out, p.extra);
  }
  out += windows;
  // Covers all the bytes before it, the head and the windows included, so it has to be appended
  // last.
  put32(out, crcOf(0, out.data(), out.size()));
  return out;
}

// Reads and checks the index, leaving the windows in the file. windowsAt is set only on success.
// The key and the number of members must match what the caller expects.
Result<seekIndex> decodeSeekIndex(const windowStore& file, std::uint64_t size, std::string_view key,
                                  std::size_t members, std::uint64_t& windowsAt) {
  const std::string name = "file";
  if (size < kHeadSize + kChecksumSize) {
    return fail(kDamaged, {name});
  }
  std::array<char, kHeadSize> head{};
  if (Error e = file.readAt(0, head)) {
    return e;
  }
  if (std::string_view(head.data(), kMagic.size()) != kMagic) {
    return fail("seek index %s: not an index", {name});
  }
  if (get32(head.data() + 8) != kSeekIndexVersion) {
    return fail("seek index %s: another version", {name});
  }
  const std::uint64_t keyLength = get32(head.data() + 12);
  const std::uint64_t memberCount = get64(head.data() + 16);
  const std::uint64_t pointCount = get64(head.data() + 24);
  const std::uint64_t windowLength = get64(head.data() + 32);
  // Every count must fit in the file before anything is multiplied.
  const std::uint64_t room = size - kHeadSize - kChecksumSize;
  // Each count is bounded by division first, so the products below cannot overflow. A file of 1000
  // bytes has room 956; with a key of 28 bytes, 2 members and 5 points the tables take 28 + 7 * 32
  // = 252, so windowLength must be exactly 704.
  if (keyLength > room || memberCount > room / kRecordSize || pointCount > room / kRecordSize ||
      windowLength > room ||
      keyLength + (memberCount + pointCount) * kRecordSize + windowLength != room) {
    return fail(kDamaged, {name});
  }
  // The checksum first: nothing else is believed of a damaged file.
  std::uint32_t crc = crcOf(0, head.data(), head.size());
  std::array<char, 0x10000> chunk{};
  // Goes through the file in pieces of 64 KiB, so the windows are checked without being held in
  // memory together.
  for (std::uint64_t at = kHeadSize; at < size - kChecksumSize;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - kChecksumSize - at));
    if (Error e = file.readAt(at, std::span(chunk).first(n))) {
      return e;
    }
    crc = crcOf(crc, chunk.data(), n);
    at += n;
  }
  std::array<char, kChecksumSize> stored{};
  if (Error e = file.readAt(size - kChecksumSize, stored)) {
    return e;
  }
  if (get32(stored.data()) != crc) {
    return fail(kDamaged, {name});
  }
  std::string tables(static_cast<std::size_t>(keyLength + (memberCount + pointCount) * kRecordSize),
                     '\0');
  if (Error e = file.readAt(kHeadSize, tables)) {
    return e;
  }
  // Compared after the checksum, so a damaged key is reported as damage and not as the index of
  // another backup.
  if (std::string_view(tables).substr(0, keyLength) != key) {
    return fail("seek index %s: another backup's", {name});
  }
  if (memberCount != members) {
    return fail(kDamaged, {name});
  }
  seekIndex index;
  index.members.reserve(static_cast<std::size_t>(memberCount));
  index.points.reserve(static_cast<std::size_t>(pointCount));
  const char* p = tables.data() + keyLength;
  for (std::uint64_t i = 0; i < memberCount; ++i, p += kRecordSize) {
    const std::uint64_t coding = get64(p);
    // Checked at full width here, because sound() looks at the low eight bits alone, where 256
    // would pass as 0.
    if (coding > kLastCoding) {
      return fail(kDamaged, {name});
    }
    index.members.push_back(
        {static_cast<memberCoding>(coding), get64(p + 8), get64(p + 16), get64(p + 24)});
  }
  for (std::uint64_t i = 0; i < pointCount; ++i, p += kRecordSize) {
    index.points.push_back({get64(p), get64(p + 8), get64(p + 16), get32(p + 24), get32(p + 28)});
  }
  if (!sound(index, windowLength)) {
    return fail(kDamaged, {name});
  }
  // In the example above this is 40 + 252 = 292, and the 704 window bytes end at 996, where the
  // checksum starts.
  windowsAt = kHeadSize + tables.size();
  return index;
}

Error writeSeekIndexFile(const std::string& path, std::string_view key, const seekIndex& index,
                         std::string_view windows) {
  const std::filesystem::path target = pathOf(path);
  const std::u8string folderPath = target.parent_path().u8string();
  const std::u8string finalName = target.filename().u8string();
  // The temporary file and the final name share this folder, so the rename stays within one
  // directory.
  Result<fs::folder> where = fs::folder::open(std::string(folderPath.begin(), folderPath.end()));
  if (!where.ok()) {
    return where.error();
  }
  static std::atomic<std::uint64_t> counter{0};
  const auto stamp =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The counter separates calls in this process that see the same clock value; the stamp makes a
  // clash with another process unlikely.
  const std::string name = std::string(finalName.begin(), finalName.end()) + ".tmp-" +
                           std::to_string(stamp) + "-" + std::to_string(counter++);
  // Made new (never through a link, nothing of its name there), unreadable
  // until renamed: the windows are the backup's own decoded bytes, for the
  // owner's eyes only, and a reader trusts only a file of exactly 0600.
  fs::fileTraits traits;
  traits.mode = 0600;
  bool taken = false;
  Result<fs::temporaryFile> temporary =
      fs::temporaryFile::create(where.value(), {}, where.value(), name, taken, traits);
  if (!temporary.ok()) {
    return temporary.error();
  }
  const std::string bytes = encodeSeekIndex(key, index, windows);
  if (Error e = temporary.value().write(bytes)) {
    return e;
  }
  // Written and closed before the rename, so an error up to here leaves an index already at the
  // name untouched.
  if (Error e = temporary.value().close()) {
    return e;
  }
  // Replaces whatever is at the name, a link itself and not what it names.
  return temporary.value().rename(where.value(), std::string(finalName.begin(), finalName.end()));
}

class seekIndexFile::file final : public windowStore {
 public:
  explicit file(fs::readOnlyFile opened) : file_(std::move(opened)) {}
  Error readAt(std::uint64_t offset, std::span<char> buffer) const override {
    // The file takes signed offsets, and a larger value would turn negative in the cast below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(kDamaged, {file_.path()});
    }
    const Result<std::size_t> got = file_.readAt(static_cast<std::int64_t>(offset), buffer);
    if (!got.ok()) {
      return got.error();
    }
    // A windowStore fills the whole buffer or fails, so callers need not handle a short read.
    if (got.value() != buffer.size()) {
      return fail(kDamaged, {file_.path()});
    }
    return {};
  }

 private:
  fs::readOnlyFile file_;
};

seekIndexFile::seekIndexFile(std::unique_ptr<windowStore> opened, seekIndex index,
                             std::uint64_t windowsAt, std::uint64_t windowsEnd)
    : file_(std::move(opened)),
      index_(std::move(index)),
      windowsAt_(windowsAt),
      windowsEnd_(windowsEnd) {}
seekIndexFile::seekIndexFile(seekIndexFile&&) noexcept = default;
seekIndexFile& seekIndexFile::operator=(seekIndexFile&&) noexcept = default;
seekIndexFile::~seekIndexFile() = default;

Result<seekIndexFile> seekIndexFile::open(const std::string& path, std::string_view key,
                                          std::size_t members) {
  Result<fs::readOnlyFile> opened = fs::readOnlyFile::open(path);
  if (!opened.ok()) {
    return opened.error();
  }
  const Result<std::int64_t> size = opened.value().size();
  if (!size.ok()) {
    return size.error();
  }
  return read(std::make_unique<file>(std::move(opened).value()),
              static_cast<std::uint64_t>(size.value()), key, members);
}

Result<seekIndexFile> seekIndexFile::read(std::unique_ptr<windowStore> opened, std::uint64_t size,
                                          std::string_view key, std::size_t members) {
  std::uint64_t windowsAt = 0;
  Result<seekIndex> index = decodeSeekIndex(*opened, size, key, members, windowsAt);
  if (!index.ok()) {
    return index.error();
  }
  // decodeSeekIndex has refused sizes below 44, so the subtraction cannot wrap. The windows end
  // where the checksum begins.
  return seekIndexFile(std::move(opened), std::move(index).value(), windowsAt,
                       size - kChecksumSize);
}

Error seekIndexFile::readAt(std::uint64_t offset, std::span<char> buffer) const {
  // offset counts from the start of the windows. Subtracting avoids a sum that could overflow:
  // with 704 window bytes, 8 bytes at offset 700 are refused because 4 remain, while an empty read
  // at 704 passes.
  if (offset > windowsEnd_ - windowsAt_ || buffer.size() > windowsEnd_ - windowsAt_ - offset) {
    return fail(kDamaged, {"file"});
  }
  return file_->readAt(windowsAt_ + offset, buffer);
}

}  // namespace kivpak
