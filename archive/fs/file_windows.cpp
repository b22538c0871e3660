#include "fs/file.h"
#include "fs/file_platform.h"

#include <winternl.h>

#include <cstring>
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

// Not in every SDK's headers.
constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr ULONG kOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT

Error ntError(std::string_view operation, const std::string& path, NTSTATUS status) {
  return win::systemError(operation, path, RtlNtStatusToDosError(status));
}

// Opens or creates name relative to the folder handle at, never through a
// reparse point: with FILE_OPEN_REPARSE_POINT the point itself is opened.
NTSTATUS openRelative(HANDLE at, std::string_view name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, HANDLE& out) {
  std::wstring wideName = win::wide(name);
  UNICODE_STRING unicode{};
  unicode.Buffer = wideName.data();
  unicode.Length = static_cast<USHORT>(wideName.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, at, nullptr);
  IO_STATUS_BLOCK io{};
  return NtCreateFile(&out, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | kOpenReparsePoint,
                      nullptr, 0);
}

constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// True when the open handle is a reparse point (a link, a junction, or any
// other kind): such a folder is never entered.
bool isReparsePoint(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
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

Error writeOnlyFile::write(std::span<const char> data) {
  while (!data.empty()) {
    const DWORD want = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD wrote = 0;
    if (!WriteFile(native(handle_), data.data(), want, &wrote, nullptr)) {
      return win::systemError("write", path_, GetLastError());
    }
    data = data.subspan(wrote);
    written_ += wrote;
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

Result<folder> folder::open(const std::string& path) {
  const HANDLE h =
      CreateFileW(win::extendedPath(path).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return win::systemError("open", path, GetLastError());
  }
  if (isReparsePoint(h)) {
    CloseHandle(h);
    return win::systemError("open", path, ERROR_CANT_ACCESS_FILE);
  }
  return folder(reinterpret_cast<std::intptr_t>(h), path);
}

void folder::close() noexcept {
  if (handle_ != kClosed) {
    CloseHandle(native(handle_));
    handle_ = kClosed;
  }
}

Result<folder> folder::makeFolders(std::span<const std::string_view> names, bool& metLink) const {
  metLink = false;
  HANDLE at = native(handle_);
  std::string reached = path_;
  const auto release = [&at, this] {
    if (at != native(handle_)) {
      CloseHandle(at);
    }
  };
  if (names.empty()) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), at, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return win::systemError("open", reached, GetLastError());
    }
    return folder(reinterpret_cast<std::intptr_t>(copy), reached);
  }
  for (const std::string_view name : names) {
    reached += '\\';
    reached += name;
    HANDLE next = nullptr;
    const NTSTATUS status =
        openRelative(at, name, kFolderAccess, kShareAll, FILE_OPEN_IF, FILE_DIRECTORY_FILE, next);
    if (!NT_SUCCESS(status)) {
      release();
      return ntError("mkdir", reached, status);
    }
    release();
    at = next;
    if (isReparsePoint(at)) {
      metLink = true;
      release();
      return win::systemError("mkdir", reached, ERROR_CANT_ACCESS_FILE);
    }
  }
  return folder(reinterpret_cast<std::intptr_t>(at), reached);
}

Result<temporaryFile> temporaryFile::create(const folder& where, std::string name, bool& taken) {
  const std::string path = where.path_ + "\\" + name;
  const std::lock_guard lock(temporariesLock());
  HANDLE h = nullptr;
  // DELETE: the file is renamed, or marked for removal, through this handle.
  const NTSTATUS status =
      openRelative(native(where.handle_), name, GENERIC_WRITE | DELETE | SYNCHRONIZE,
                   FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
  taken = status == kObjectNameCollision;
  if (!NT_SUCCESS(status)) {
    return ntError("open", path, status);
  }
  const auto handle = reinterpret_cast<std::intptr_t>(h);
  temporaryFile created(writeOnlyFile(handle, path), where, name);
  created.record_ = addTemporary({where.handle_, handle, std::move(name)});
  return created;
}

namespace {

void setTimesOf(HANDLE h, std::int64_t seconds) {
  if (const std::optional<std::uint64_t> ticks =
          seconds > 0 ? fileTimeTicks(seconds) : std::nullopt) {
    const FILETIME time{static_cast<DWORD>(*ticks), static_cast<DWORD>(*ticks >> 32)};
    (void)SetFileTime(h, nullptr, &time, &time);  // a file without its time still counts
  }
}

}  // namespace

Error temporaryFile::commit(std::string_view finalName, std::int64_t seconds) {
  if (Error e = file_.flush()) {
    return e;
  }
  setTimesOf(native(file_.handle_), seconds);
  return rename(finalName);
}

Error temporaryFile::complete(std::int64_t seconds) {
  // The handle stays open: flushCompleted flushes through it, and rename
  // renames through it.
  setTimesOf(native(file_.handle_), seconds);
  return {};
}

Error flushCompleted(const folder&, std::span<temporaryFile* const> files) {
  for (temporaryFile* file : files) {
    if (Error e = file->file_.flush()) {
      return e;
    }
  }
  return {};
}

Error temporaryFile::rename(std::string_view finalName) {
  // Renamed through its own handle, relative to its folder's handle.
  const HANDLE h = native(file_.handle_);
  const std::wstring target = win::wide(finalName);
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = native(folderHandle_);
  info->FileNameLength = static_cast<ULONG>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  const std::lock_guard lock(temporariesLock());
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (!NT_SUCCESS(status)) {
    return ntError("rename", file_.path_ + " " + folderPath_ + "\\" + std::string(finalName),
                   status);
  }
  dropTemporary(std::exchange(record_, nullptr));
  return file_.close();
}

namespace {

// Marks an open file for removal when its last handle closes.
void markForRemoval(HANDLE h) noexcept {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

void temporaryFile::discard() noexcept {
  if (record_ == nullptr) {
    return;
  }
  const std::lock_guard lock(temporariesLock());
  if (file_.handle_ != writeOnlyFile::kClosed) {
    markForRemoval(native(file_.handle_));
    (void)file_.close();
  }
  dropTemporary(std::exchange(record_, nullptr));
}

void removeAbandoned(const temporaryRecord& record) noexcept {
  markForRemoval(native(record.file));
}

Result<std::string> absolutePath(const std::string& path) {
  const std::wstring full = win::fullPath(win::wide(path));
  if (full.empty()) {
    return win::systemError("abs", path, GetLastError());
  }
  return cleanPath(win::narrow(full), pathStyle::windows);
}

}  // namespace kivpak::fs
