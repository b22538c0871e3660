#pragma once
// Writes Kivpak backups for tests, with every raw header field under the
// test's control, so each test can make the small fixture that shows its fault.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivpak::fixture {

class tempDir;

// One member as raw header fields. Each field's bytes are written as given and
// padded on the right with NUL bytes to the field's width.
struct rawMember {
  std::string name;                      // name field (255 bytes)
  std::string data;                      // the member's data, written after the header
  std::optional<std::string> sizeField;  // size field (14); default: data's length in decimal
  std::string mtimeField;                // mtime field (12); default: NUL bytes (no time)
  std::string prefix;                    // prefix field (4096, or 4088 with a checksum)
  std::string checksum;                  // last 8 bytes of the prefix field; empty for none
};

// The 4377 header bytes of a member.
std::string headerBytes(const rawMember& member);

class backupBuilder {
 public:
  // A member with the given raw fields.
  backupBuilder& add(rawMember member);
  // A member at prefix/name with the given data and modification time.
  backupBuilder& file(std::string prefix, std::string name, std::string data,
                      std::int64_t mtime = 0);
  // An end marker: a header of 4377 NUL bytes.
  backupBuilder& endMarker();
  // Bytes written as they are (stray bytes, a truncated header, ...).
  backupBuilder& raw(std::string bytes);

  const std::string& bytes() const { return bytes_; }
  // Offset at which the next header or raw bytes would start.
  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }
  void writeTo(const std::filesystem::path& path) const;
  // Writes the backup into a test's folder under name; returns its path as
  // UTF-8 text, as the core and the command line take it.
  std::string writeInto(const tempDir& dir, const std::string& name = "site.kivpak") const;

 private:
  std::string bytes_;
};

}  // namespace kivpak::fixture
