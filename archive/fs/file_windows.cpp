#include "fs/file.h"
#include "fs/file_platform.h"

#include <memory>
#include <optional>
#include <vector>

#include "archive/path.h"
#include "fs/file_time.h"
#include "fs/windows_api.h"

namespace kivpak::fs {
namespace {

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

Result<writeOnlyFile> writeOnlyFile::createNew(const std::string& path) {
  const HANDLE h = CreateFileW(win::extendedPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return win::systemError("open", path, GetLastError());
  }
  return writeOnlyFile(reinterpret_cast<std::intptr_t>(h), path);
}

Error writeOnlyFile::write(std::span<const char> data) {
  while (!data.empty()) {
    const DWORD want = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD wrote = 0;
    if (!WriteFile(native(handle_), data.data(), want, &wrote, nullptr)) {
      return win::systemError("write", path_, GetLastError());
    }
    data = data.subspan(wrote);
  }
  return {};
}

Error writeOnlyFile::flush() {
  if (!FlushFileBuffers(native(handle_))) {
    return win::systemError("sync", path_, GetLastError());
  }
  return {};
}

Error writeOnlyFile::close() {
  if (handle_ == kClosed) {
    return win::systemError("close", path_, ERROR_INVALID_HANDLE);
  }
  if (!CloseHandle(native(std::exchange(handle_, kClosed)))) {
    return win::systemError("close", path_, GetLastError());
  }
  return {};
}

namespace {

bool isMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

}  // namespace

Result<fileKind> linkStatus(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(win::extendedPath(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    if (isMissing(code)) {
      return fileKind::none;
    }
    return win::systemError("stat", path, code);
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return fileKind::link;
  }
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? fileKind::folder : fileKind::file;
}

Result<fileKind> status(const std::string& path) {
  // Opening the path follows every link to what it names.
  const HANDLE h = CreateFileW(win::extendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (isMissing(code)) {
      return fileKind::none;
    }
    return win::systemError("stat", path, code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) {
    return win::systemError("stat", path, code);
  }
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? fileKind::folder : fileKind::file;
}

Error renameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(win::extendedPath(from).c_str(), win::extendedPath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    const DWORD code = GetLastError();
    return win::systemError("rename", from + " " + to, code);
  }
  return {};
}

Error removeFile(const std::string& path) {
  if (!DeleteFileW(win::extendedPath(path).c_str())) {
    return win::systemError("remove", path, GetLastError());
  }
  return {};
}

Error notAFolder(const std::string& path) {
  return win::systemError("mkdir", path, ERROR_DIRECTORY);
}

Error makeFolder(const std::string& path) {
  if (!CreateDirectoryW(win::extendedPath(path).c_str(), nullptr)) {
    return win::systemError("mkdir", path, GetLastError());
  }
  return {};
}

Result<std::string> firstName(const std::string& folder) {
  std::wstring pattern = win::extendedPath(folder);
  if (!pattern.empty() && pattern.back() != L'\\') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE h =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) {
      return std::string();
    }
    return win::systemError("open", folder, code);
  }
  const std::unique_ptr<void, BOOL (*)(HANDLE)> closer(h, FindClose);
  while (true) {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") {
      return win::narrow(name);
    }
    if (!FindNextFileW(h, &found)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) {
        return std::string();
      }
      return win::systemError("readdir", folder, code);
    }
  }
}

Error setTimes(const std::string& path, std::int64_t seconds) {
  const std::optional<std::uint64_t> ticks = fileTimeTicks(seconds);
  if (!ticks) {
    return win::systemError("chtimes", path, ERROR_INVALID_PARAMETER);
  }
  const HANDLE h = CreateFileW(win::extendedPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return win::systemError("chtimes", path, GetLastError());
  }
  FILETIME time{static_cast<DWORD>(*ticks), static_cast<DWORD>(*ticks >> 32)};
  const BOOL ok = SetFileTime(h, nullptr, &time, &time);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) {
    return win::systemError("chtimes", path, code);
  }
  return {};
}

Result<std::string> absolutePath(const std::string& path) {
  const std::wstring full = win::fullPath(win::wide(path));
  if (full.empty()) {
    return win::systemError("abs", path, GetLastError());
  }
  return cleanPath(win::narrow(full), pathStyle::windows);
}

}  // namespace kivpak::fs
