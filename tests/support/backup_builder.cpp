/*
 * Builds a backup in memory by appending headers, member data and raw bytes to one string, then
 * writes that string out. The adding calls return the builder, so they can be chained, and the
 * order of calls is the order of the bytes.
 */
#include "backup_builder.h"

#include <fstream>
#include <stdexcept>

#include "temp_dir.h"

namespace kivpak::fixture {
namespace {

constexpr std::size_t kHeader = 4377;

// Overwrites NUL bytes in place, so the header keeps its length and the rest of the field stays as
// padding.
void put(std::string& header, std::size_t offset, std::size_t width, const std::string& value) {
  if (value.size() > width) {
    throw std::invalid_argument("field value longer than its field");
  }
  header.replace(offset, value.size(), value);
}

}  // namespace

std::string headerBytes(const rawMember& m) {
  std::string header(kHeader, '\0');
  put(header, 0, 255, m.name);
  // A given sizeField may disagree with the data's real length.
  put(header, 255, 14, m.sizeField.value_or(std::to_string(m.data.size())));
  put(header, 269, 12, m.mtimeField);
  // The prefix starts at 255 + 14 + 12 = 281. With a checksum it ends at 281 + 4088 = 4369, where
  // the last 8 bytes begin.
  put(header, 281, m.checksum.empty() ? 4096 : 4088, m.prefix);
  if (!m.checksum.empty()) {
    put(header, 4369, 8, m.checksum);
  }
  return header;
}

backupBuilder& backupBuilder::add(rawMember member) {
  bytes_ += headerBytes(member);
  bytes_ += member.data;
  return *this;
}

backupBuilder& backupBuilder::file(std::string prefix, std::string name, std::string data,
                                   std::int64_t mtime) {
  rawMember m;
  m.name = std::move(name);
  m.prefix = std::move(prefix);
  m.data = std::move(data);
  if (mtime != 0) {
    m.mtimeField = std::to_string(mtime);
  }
  return add(std::move(m));
}

backupBuilder& backupBuilder::endMarker() {
  return raw(std::string(kHeader, '\0'));
}

backupBuilder& backupBuilder::raw(std::string bytes) {
  bytes_ += bytes;
  return *this;
}

void backupBuilder::writeTo(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  // Flushing here brings out write errors that the destructor would swallow.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string backupBuilder::writeInto(const tempDir& dir, const std::string& name) const {
  const std::string path = dir.file(name);
  writeTo(std::filesystem::path(std::u8string(path.begin(), path.end())));
  return path;
}

}  // namespace kivpak::fixture
