#include "fs/file.h"

#include "fs/windows_api.h"

namespace kivpak::fs {
namespace {

constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE

HANDLE native(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

Result<readOnlyFile> readOnlyFile::open(const std::string& path) {
  // Overlapped mode: every read names its own offset, and the handle keeps no
  // file position that one read could move under another.
  const HANDLE h =
      CreateFileW(win::extendedPath(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return win::systemError("open", path, GetLastError());
  }
  return readOnlyFile(reinterpret_cast<std::intptr_t>(h), path);
}

readOnlyFile::readOnlyFile(readOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}

readOnlyFile& readOnlyFile::operator=(readOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

readOnlyFile::~readOnlyFile() {
  close();
}

void readOnlyFile::close() noexcept {
  if (handle_ != kClosed) {
    CloseHandle(native(handle_));
    handle_ = kClosed;
  }
}

Result<std::int64_t> readOnlyFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native(handle_), &size)) {
    return win::systemError("stat", path_, GetLastError());
  }
  return static_cast<std::int64_t>(size.QuadPart);
}

Result<std::size_t> readOnlyFile::readAt(std::int64_t offset, std::span<char> buffer) const {
  std::size_t total = 0;
  while (total < buffer.size()) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + total;
    OVERLAPPED request{};
    request.Offset = static_cast<DWORD>(at);
    request.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = buffer.size() - total;
    const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!::ReadFile(native(handle_), buffer.data() + total, want, nullptr, &request)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) {
        break;
      }
      if (code != ERROR_IO_PENDING) {
        return win::systemError("read", path_, code);
      }
    }
    if (!GetOverlappedResult(native(handle_), &request, &got, TRUE)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) {
        break;
      }
      return win::systemError("read", path_, code);
    }
    if (got == 0) {
      break;
    }
    total += got;
  }
  return total;
}

}  // namespace kivpak::fs
