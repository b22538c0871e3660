#include "fs/file.h"
#include "fs/file_platform.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/messages.h"
#include "archive/path.h"
#include "fs/file_time.h"
#include "fs/ntdll_windows.h"
#include "fs/reparse_tag.h"
#include "fs/security_windows.h"
#include "fs/short_names_windows.h"
#include "fs/windows_api.h"

namespace kivpak::fs {
namespace {

HANDLE native(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::intptr_t owned(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

// Not in every SDK's headers.
constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr ULONG kOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT

Error ntError(std::string_view operation, const std::string& path, NTSTATUS status) {
  return win::systemError(operation, path, RtlNtStatusToDosError(status));
}

// Opens or creates name relative to the folder handle at, never through a
// reparse point: with FILE_OPEN_REPARSE_POINT the point itself is opened.
// created tells whether it was made. An empty name opens at itself again.
// ioMode is FILE_SYNCHRONOUS_IO_NONALERT, or 0 for a handle whose reads each name
// their offset (overlapped).
// security: the descriptor a file created is born with; null: its folder's.
// through: what a reparse point stands for, for one that is no link.
NTSTATUS openRelative(HANDLE at, std::string_view name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, HANDLE& out, bool* created = nullptr,
                      ULONG ioMode = FILE_SYNCHRONOUS_IO_NONALERT, void* security = nullptr,
                      bool through = false) {
  std::wstring wideName = win::wide(name);
  UNICODE_STRING unicode{};
  unicode.Buffer = wideName.data();
  unicode.Length = static_cast<USHORT>(wideName.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, at, security);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtCreateFile(&out, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                   disposition, options | ioMode | (through ? 0 : kOpenReparsePoint), nullptr, 0);
  if (created != nullptr) {
    *created = NT_SUCCESS(status) && io.Information == FILE_CREATED;
  }
  return status;
}

// Write access to a folder lets its names be flushed where the file system
// allows it.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                      FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder only read asks for no right to change it: one the user may read
// but not write opens, and nothing that watches for writes sees one asked.
ACCESS_MASK accessFor(folderUse use) {
  return use == folderUse::read
             ? FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE
             : kFolderAccess;
}

// True when the open handle is a reparse point that redirects its name (a
// link, a junction, a mount point): such a folder is never entered.
bool isLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && redirectsName(tag.ReparseTag);
}

// Whether name, which opened something in the folder at, is the short name
// of an entry with another long name: only a name that fits the short form
// needs the look.
bool isAliasIn(HANDLE at, std::string_view name) {
  const std::wstring wideName = win::wide(name);
  return win::fitsShortName(wideName) && win::isShortNameOfAnother(at, wideName);
}

// A virus scanner, an indexer or a sync client opens a new file at once, often
// without sharing its removal or renaming: what fails with a sharing violation
// or a denied access is tried again for a while before it counts.
constexpr auto kBusyFor = std::chrono::milliseconds(2000);
constexpr auto kBusyPause = std::chrono::milliseconds(20);

template <class Attempt>
NTSTATUS whileBusy(Attempt attempt) {
  const auto until = std::chrono::steady_clock::now() + kBusyFor;
  while (true) {
    const NTSTATUS status = attempt();
    if ((status != kSharingViolation && status != kAccessDenied) ||
        std::chrono::steady_clock::now() >= until) {
      return status;
    }
    std::this_thread::sleep_for(kBusyPause);
  }
}

// Whether a program holds name in the folder at open without sharing its
// removal: a DELETE open of it is refused as a sharing violation.
bool heldOpen(HANDLE at, std::string_view name) {
  HANDLE h = nullptr;
  const NTSTATUS status = openRelative(at, name, DELETE | SYNCHRONIZE, kShareAll, FILE_OPEN, 0, h);
  if (NT_SUCCESS(status)) {
    CloseHandle(h);
  }
  return status == kSharingViolation;
}

// Marks an open file or folder for removal when its last handle closes.
bool markForRemoval(HANDLE h) noexcept {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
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
    const DWORD code = GetLastError();
    // A folder cannot be opened as a file: it is refused as access denied.
    const DWORD attributes = GetFileAttributesW(win::extendedPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return fail(kIsAFolder, {path});
    }
    return win::systemError("open", path, code);
  }
  ownedHandle handle(owned(h));
  if (GetFileType(h) != FILE_TYPE_DISK) {
    return fail(kNotARegularFile, {path});
  }
  return readOnlyFile(std::move(handle), path);
}

Result<readOnlyFile> readOnlyFile::openIn(const folder& where, std::string_view name,
                                          const std::string& path) {
  HANDLE h = nullptr;
  // Overlapped, as open's handle is; the reparse point itself, never what it
  // names.
  const NTSTATUS status = openRelative(native(where.handle()), name, GENERIC_READ, kShareAll,
                                       FILE_OPEN, 0, h, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    return ntError("open", path, status);
  }
  ownedHandle handle(owned(h));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return win::systemError("stat", path, GetLastError());
  }
  const bool reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      !(reparse && redirectsName(tag.ReparseTag))) {
    return fail(kIsAFolder, {path});
  }
  if ((reparse && redirectsName(tag.ReparseTag)) || GetFileType(h) != FILE_TYPE_DISK) {
    return fail(kNotARegularFile, {path});
  }
  if (reparse) {
    // A reparse point that is no link (a cloud file's placeholder, a
    // deduplicated file) is the file itself, but opened as a reparse point its
    // reads are not the file's content: it is opened again through its
    // filter, and must still be the very file the first handle holds.
    HANDLE again = nullptr;
    const NTSTATUS reopened =
        openRelative(native(where.handle()), name, GENERIC_READ, kShareAll, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE, again, nullptr, 0, nullptr, true);
    if (!NT_SUCCESS(reopened)) {
      return ntError("open", path, reopened);
    }
    ownedHandle through(owned(again));
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    if (!GetFileInformationByHandle(h, &first) || !GetFileInformationByHandle(again, &second)) {
      return win::systemError("stat", path, GetLastError());
    }
    if (first.dwVolumeSerialNumber != second.dwVolumeSerialNumber ||
        first.nFileIndexHigh != second.nFileIndexHigh ||
        first.nFileIndexLow != second.nFileIndexLow) {
      return fail(kNotARegularFile, {path});
    }
    return readOnlyFile(std::move(through), path);
  }
  return readOnlyFile(std::move(handle), path);
}

Result<std::int64_t> readOnlyFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native(handle_.get()), &size)) {
    return win::systemError("stat", path_, GetLastError());
  }
  return static_cast<std::int64_t>(size.QuadPart);
}

namespace {

// The event a thread waits on for its reads, made on its first read and
// closed when the thread ends. Manual-reset, as an OVERLAPPED's event must be.
class readEvent {
 public:
  readEvent() = default;
  readEvent(const readEvent&) = delete;
  readEvent& operator=(const readEvent&) = delete;
  ~readEvent() {
    if (event_ != nullptr) {
      CloseHandle(event_);
    }
  }

  // The event, or null with GetLastError telling why it cannot be made; a
  // later call tries again.
  HANDLE get() {
    if (event_ == nullptr) {
      event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    return event_;
  }

 private:
  HANDLE event_ = nullptr;
};

}  // namespace

Result<std::size_t> readOnlyFile::readAt(std::int64_t offset, std::span<char> buffer) const {
  // Several threads read through this one handle at once. Without an event of
  // its own, a read waits on the handle, which any read's completion signals:
  // "If the hEvent member of the OVERLAPPED structure is NULL, the system uses
  // the state of the hFile handle to signal when the operation has been
  // completed. [...] It is safer to use an event object because of the
  // confusion that can occur when multiple simultaneous overlapped operations
  // are performed on the same file, named pipe, or communications device"
  // (GetOverlappedResult). So each thread waits on its own event, and a wait
  // returns for its own read only: it never finds its read still pending, nor
  // leaves while the system may still write into its OVERLAPPED.
  thread_local readEvent mine;
  const HANDLE event = mine.get();
  if (event == nullptr) {
    return win::systemError("read", path_, GetLastError());
  }
  std::size_t total = 0;
  while (total < buffer.size()) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + total;
    OVERLAPPED request{};
    request.Offset = static_cast<DWORD>(at);
    request.OffsetHigh = static_cast<DWORD>(at >> 32);
    request.hEvent = event;
    const std::size_t left = buffer.size() - total;
    const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!::ReadFile(native(handle_.get()), buffer.data() + total, want, nullptr, &request)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) {
        break;
      }
      if (code != ERROR_IO_PENDING) {
        return win::systemError("read", path_, code);
      }
    }
    if (!GetOverlappedResult(native(handle_.get()), &request, &got, TRUE)) {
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

namespace {

bool isMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

}  // namespace

Result<fileKind> linkStatus(const std::string& path) {
  const std::wstring extended = win::extendedPath(path);
  WIN32_FIND_DATAW found{};
  const HANDLE h = FindFirstFileExW(extended.c_str(), FindExInfoBasic, &found,
                                    FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The system resolves a reserved device name in any folder ("C:\x\con")
    // to the device namespace ("\\.\con"), where nothing is listed; CON
    // opens only for a process with a console, and a port the machine lacks
    // ("com9") is not found at all: what the system made a device path is a
    // device, present or not, never a folder to make.
    const bool madeDevicePath = extended.starts_with(LR"(\\.\)") && !path.starts_with(R"(\\.\)") &&
                                !path.starts_with("//./");
    if (madeDevicePath) {
      return fileKind::other;
    }
    if (isMissing(code)) {
      return fileKind::none;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A root such as "C:\" has no entry to find, but attributes.
    if (!GetFileAttributesExW(win::extendedPath(path).c_str(), GetFileExInfoStandard, &data)) {
      return win::systemError("stat", path, code);
    }
    found.dwFileAttributes = data.dwFileAttributes;
  } else {
    FindClose(h);
  }
  // dwReserved0 holds the reparse tag of a reparse point.
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      redirectsName(found.dwReserved0)) {
    return fileKind::link;
  }
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? fileKind::folder : fileKind::file;
}

Result<bool> sameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const std::string* paths[2]{&a, &b};
  for (int i = 0; i < 2; ++i) {
    const HANDLE h =
        CreateFileW(win::extendedPath(*paths[i]).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (isMissing(code)) {
        return false;
      }
      return win::systemError("stat", *paths[i], code);
    }
    const BOOL ok = GetFileInformationByHandle(h, &info[i]);
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) {
      return win::systemError("stat", *paths[i], code);
    }
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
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

namespace platform {

Error notAFolder(const std::string& path) {
  return win::systemError("mkdir", path, ERROR_DIRECTORY);
}

Error makeFolder(const std::string& path) {
  if (!CreateDirectoryW(win::extendedPath(path).c_str(), nullptr)) {
    return win::systemError("mkdir", path, GetLastError());
  }
  return {};
}

}  // namespace platform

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
  ownedHandle handle(owned(h));
  if (isLink(h)) {
    return win::systemError("open", path, ERROR_CANT_ACCESS_FILE);
  }
  return adoptFolder(std::move(handle), path);
}

Result<folder> folder::openFollowing(const std::string& path, folderUse use) {
  const HANDLE h = CreateFileW(win::extendedPath(path).c_str(), accessFor(use), kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return win::systemError("open", path, GetLastError());
  }
  return adoptFolder(ownedHandle(owned(h)), path, use);
}

Result<openedKind> kindOf(const folder& opened) {
  const HANDLE h = native(opened.handle());
  openedKind kind;
  kind.onDisk = GetFileType(h) == FILE_TYPE_DISK;
  if (!kind.onDisk) {
    return kind;  // a device or a pipe: no folder, whatever it answers
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    return win::systemError("stat", opened.path(), GetLastError());
  }
  kind.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return kind;
}

namespace {

// Which file it is, and its time below the second, in 100 ns ticks.
void identify(const BY_HANDLE_FILE_INFORMATION& info, entryStatus& found) {
  found.device = info.dwVolumeSerialNumber;
  found.fileId = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                              info.ftLastWriteTime.dwLowDateTime;
  found.mtimeNs = static_cast<std::int64_t>(ticks % 10'000'000) * 100;
}

}  // namespace

namespace {

// "On FAT, create time has a resolution of 10 milliseconds, while write time
// has a resolution of 2 seconds" (File Times): a time given comes back up to
// two seconds off. Looked up once per volume.
std::int64_t timeSlackOf(HANDLE h, DWORD volume) {
  static std::mutex mu;
  static std::unordered_map<DWORD, std::int64_t> known;
  const std::lock_guard lock(mu);
  if (const auto it = known.find(volume); it != known.end()) {
    return it->second;
  }
  wchar_t system[MAX_PATH + 1];
  if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, system,
                                     MAX_PATH + 1)) {
    return 0;
  }
  const std::wstring_view kind(system);
  const std::int64_t slack = kind == L"FAT" || kind == L"FAT32" || kind == L"FAT16" ? 2 : 0;
  known.emplace(volume, slack);
  return slack;
}

}  // namespace

Result<entryStatus> statusIn(const folder& where, std::string_view name, const std::string& path) {
  HANDLE h = nullptr;
  // Attributes only: no open that could wait on anything.
  const NTSTATUS status = openRelative(
      native(where.handle()), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, FILE_OPEN, 0, h);
  if (status == kObjectNameNotFound) {
    return entryStatus{};
  }
  if (!NT_SUCCESS(status)) {
    return ntError("stat", path, status);
  }
  const ownedHandle handle(owned(h));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    return win::systemError("stat", path, GetLastError());
  }
  entryStatus found;
  if (isLink(h)) {
    found.kind = fileKind::link;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    found.kind = fileKind::folder;
  } else {
    found.kind = GetFileType(h) == FILE_TYPE_DISK ? fileKind::file : fileKind::other;
  }
  found.size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  found.mtime = secondsOfTicks((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                               info.ftLastWriteTime.dwLowDateTime);
  found.attributes = info.dwFileAttributes;
  found.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  identify(info, found);
  found.shortNameOfAnother = isAliasIn(native(where.handle()), name);
  found.timeSlack = timeSlackOf(h, info.dwVolumeSerialNumber);
  return found;
}

Result<entryStatus> statusOf(const folder& opened) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(native(opened.handle()), &info)) {
    return win::systemError("stat", opened.path(), GetLastError());
  }
  // Files keep their creator as owner here: only what the folder is counts.
  entryStatus found;
  found.kind = fileKind::folder;
  found.mtime = secondsOfTicks((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                               info.ftLastWriteTime.dwLowDateTime);
  found.attributes = info.dwFileAttributes;
  identify(info, found);
  return found;
}

namespace {

// The file name in where, open to read its security only.
Result<ownedHandle> openForSecurity(const folder& where, std::string_view name,
                                    const std::string& path) {
  HANDLE h = nullptr;
  const NTSTATUS status = openRelative(native(where.handle()), name, READ_CONTROL | SYNCHRONIZE,
                                       kShareAll, FILE_OPEN, 0, h);
  if (!NT_SUCCESS(status)) {
    return ntError("stat", path, status);
  }
  return ownedHandle(owned(h));
}

}  // namespace

Error lookUpOwner(const folder& where, std::string_view name, const std::string& path,
                  entryStatus& found) {
  const Result<ownedHandle> opened = openForSecurity(where, name, path);
  if (!opened.ok()) {
    return opened.error();
  }
  const Result<std::int64_t> owner = win::ownerOf(native(opened.value().get()), path);
  if (!owner.ok()) {
    return owner.error();
  }
  found.owner = owner.value();
  return {};
}

Result<std::vector<std::byte>> securityToKeep(const folder& where, std::string_view name,
                                              const std::string& path) {
  const Result<ownedHandle> opened = openForSecurity(where, name, path);
  if (!opened.ok()) {
    return opened.error();
  }
  return win::securityOfReplacement(native(opened.value().get()), path);
}

std::string_view cannotReplace(const folder& where, std::string_view name, const std::string&,
                               const entryStatus& found) {
  // A rename over a read-only file fails (whatever Wine does).
  if (found.readOnly) {
    return msg::kReadOnlyFile;
  }
  // A file replacing an encrypted one would hold the backup's bytes, and the
  // site's secrets, in the clear.
  if ((found.attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0) {
    return msg::kEncryptedFile;
  }
  // A rename replaces a file, never a folder, also one a link stands for.
  if (found.kind == fileKind::link && (found.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return msg::kLinkToFolder;
  }
  if (heldOpen(native(where.handle()), name)) {
    return msg::kOpenElsewhere;
  }
  return {};
}

std::string comparedName(std::string_view name) {
  std::wstring wideName = win::wide(name);
  if (wideName.size() > 0x7FFF) {
    return std::string(name);  // longer than a counted string holds; no path is
  }
  UNICODE_STRING text = win::counted(wideName);
  // In place: upcasing keeps the length of UTF-16 text.
  (void)RtlUpcaseUnicodeString(&text, &text, FALSE);
  return win::narrow(wideName);
}

bool namesKeepCase(const folder& where) {
  // FILE_CS_FLAG_CASE_SENSITIVE_DIR, set on a folder since Windows 10 1803;
  // a system or file system that does not know it ignores case.
  constexpr int kFileCaseSensitiveInformation = 71;
  constexpr ULONG kCaseSensitiveDir = 0x1;
  ULONG flags = 0;
  IO_STATUS_BLOCK io{};
  return NT_SUCCESS(NtQueryInformationFile(native(where.handle()), &io, &flags, sizeof flags,
                                           win::infoClass(kFileCaseSensitiveInformation))) &&
         (flags & kCaseSensitiveDir) != 0;
}

Result<std::vector<std::string>> namesIn(const folder& where) {
  // A handle of its own: the system keeps a listing's place in the handle.
  HANDLE h = nullptr;
  const NTSTATUS status =
      openRelative(native(where.handle()), "", FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                   FILE_OPEN, FILE_DIRECTORY_FILE, h);
  if (!NT_SUCCESS(status)) {
    return ntError("open", where.path(), status);
  }
  const ownedHandle handle(owned(h));
  std::vector<std::string> names;
  std::vector<std::uint64_t> buffer(8192);  // 64 KiB, aligned for the records
  while (GetFileInformationByHandleEx(h, FileIdBothDirectoryInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
    const auto* record = reinterpret_cast<const unsigned char*>(buffer.data());
    while (true) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        names.push_back(win::narrow(name));
      }
      if (entry->NextEntryOffset == 0) {
        break;
      }
      record += entry->NextEntryOffset;
    }
  }
  if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
    return win::systemError("readdir", where.path(), code);
  }
  return names;
}

Error removeFileIn(const folder& where, std::string_view name, const std::string& path) {
  DWORD refused = ERROR_SUCCESS;
  const NTSTATUS status = whileBusy([&] {
    HANDLE h = nullptr;
    const NTSTATUS opened =
        openRelative(native(where.handle()), name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     kShareAll, FILE_OPEN, 0, h);
    if (!NT_SUCCESS(opened)) {
      return opened;
    }
    const ownedHandle handle(owned(h));
    BY_HANDLE_FILE_INFORMATION info{};
    refused = ERROR_SUCCESS;
    if (!GetFileInformationByHandle(h, &info)) {
      refused = GetLastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isLink(h)) {
      refused = ERROR_ACCESS_DENIED;  // as for any removal of a folder as a file
    } else if (!markForRemoval(h)) {
      refused = GetLastError();
    }
    return opened;
  });
  if (!NT_SUCCESS(status)) {
    return ntError("remove", path, status);
  }
  if (refused != ERROR_SUCCESS) {
    return win::systemError("remove", path, refused);
  }
  return {};
}

Error setTimesIn(const folder& where, std::string_view name, std::int64_t seconds,
                 const std::string& path) {
  const std::optional<std::uint64_t> ticks = fileTimeTicks(seconds);
  if (!ticks) {
    return win::systemError("utime", path, ERROR_INVALID_PARAMETER);
  }
  HANDLE h = nullptr;
  const NTSTATUS status =
      openRelative(native(where.handle()), name, FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                   FILE_OPEN, 0, h);
  if (!NT_SUCCESS(status)) {
    return ntError("utime", path, status);
  }
  const ownedHandle handle(owned(h));
  const FILETIME time{static_cast<DWORD>(*ticks), static_cast<DWORD>(*ticks >> 32)};
  if (!SetFileTime(h, nullptr, &time, &time)) {
    return win::systemError("utime", path, GetLastError());
  }
  return {};
}

// A file open here would stand in the way of its own rename.
std::size_t filesToKeepOpen() {
  return 0;
}

bool canSetOwners() {
  return false;
}

namespace platform {

const char kSeparator = '\\';

void closeHandle(std::intptr_t handle) noexcept {
  CloseHandle(native(handle));
}

Error closeReporting(std::intptr_t handle, const std::string& path) {
  if (!CloseHandle(native(handle))) {
    return win::systemError("close", path, GetLastError());
  }
  return {};
}

Result<ownedHandle> duplicate(std::intptr_t handle, const std::string& path) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), native(handle), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return win::systemError("open", path, GetLastError());
  }
  return ownedHandle(owned(copy));
}

Result<ownedHandle> openFolderIn(std::intptr_t at, const std::string& name, const std::string& path,
                                 bool create, bool& made, bool& metLink, folderUse use) {
  HANDLE h = nullptr;
  const NTSTATUS status =
      openRelative(native(at), name, accessFor(use), kShareAll, create ? FILE_OPEN_IF : FILE_OPEN,
                   FILE_DIRECTORY_FILE, h, &made);
  if (!NT_SUCCESS(status)) {
    return ntError(create ? "mkdir" : "open", path, status);
  }
  ownedHandle handle(owned(h));
  if (isLink(h)) {
    metLink = true;
    return win::systemError(create ? "mkdir" : "open", path, ERROR_CANT_ACCESS_FILE);
  }
  // A folder met by another's short name is that other folder: never walked
  // into, as a link is not.
  if (!made && isAliasIn(native(at), name)) {
    metLink = true;
    return fail(msg::kShortNameOfAnother);
  }
  return handle;
}

ownedHandle openFolderBeneath(std::intptr_t, const std::string&) {
  return {};  // no call refuses links along a whole path: the caller walks
}

Result<ownedHandle> createFileIn(std::intptr_t at, const std::string& name, const std::string& path,
                                 bool& taken, const fileTraits& traits) {
  HANDLE h = nullptr;
  // DELETE: while it is written, nobody may open it without sharing removal.
  // The permissions of the file it replaces are its own from its creation, not
  // set afterwards: it is never open to more readers than that file was.
  void* security =
      traits.security.empty() ? nullptr : const_cast<std::byte*>(traits.security.data());
  const NTSTATUS status = openRelative(native(at), name, GENERIC_WRITE | DELETE | SYNCHRONIZE,
                                       FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h,
                                       nullptr, FILE_SYNCHRONOUS_IO_NONALERT, security);
  taken = status == kObjectNameCollision;
  if (!NT_SUCCESS(status)) {
    return ntError("open", path, status);
  }
  ownedHandle file(owned(h));
  // The attributes a file may be given; read-only would refuse the writes and
  // the rename to come.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = traits.attributes & kKept;
  if (basic.FileAttributes != 0 &&
      !SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
    const DWORD code = GetLastError();
    (void)markForRemoval(h);
    return win::systemError("chmod", path, code);
  }
  return file;
}

Result<ownedHandle> reopenOwn(std::intptr_t, const std::string&, std::uint64_t,
                              const std::string&) {
  return ownedHandle();  // no permission bits here
}

Error giveMode(std::intptr_t, std::uint32_t, const std::string&) {
  return {};
}

std::uint64_t fileIdOf(std::intptr_t) noexcept {
  return 0;
}

std::uint32_t readUmask() noexcept {
  return 0;
}

void giveOwnerOf(std::intptr_t, std::intptr_t) noexcept {}

Error writeAll(std::intptr_t file, std::span<const char> data, const std::string& path,
               std::int64_t& written, std::int64_t&) {
  while (!data.empty()) {
    const DWORD want = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD wrote = 0;
    if (!WriteFile(native(file), data.data(), want, &wrote, nullptr)) {
      return win::systemError("write", path, GetLastError());
    }
    data = data.subspan(wrote);
    written += wrote;
  }
  return {};
}

Error flushFile(std::intptr_t file, const std::string& path) {
  if (!FlushFileBuffers(native(file))) {
    return win::systemError("sync", path, GetLastError());
  }
  return {};
}

void setFileTimes(std::intptr_t file, std::int64_t seconds) noexcept {
  if (const std::optional<std::uint64_t> ticks = fileTimeTicks(seconds)) {
    const FILETIME time{static_cast<DWORD>(*ticks), static_cast<DWORD>(*ticks >> 32)};
    (void)SetFileTime(native(file), nullptr, &time, &time);
  }
}

namespace {

// FileRenameInformationEx and its flags (Windows 10 1709 and later), not in
// every SDK's headers. Its record is FILE_RENAME_INFORMATION's, the flags in
// the place of ReplaceIfExists.
constexpr int kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);

}  // namespace

Error renameIn(std::intptr_t at, const std::string& from, const std::string& to,
               const std::string& fromPath, const std::string& toPath, bool replace, bool& taken) {
  taken = false;
  // A rename onto another file's short name would replace that file.
  if (replace && isAliasIn(native(at), to)) {
    return fail(msg::kShortNameOfAnother);
  }
  const std::wstring target = win::wide(to);
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->RootDirectory = native(at);
  info->FileNameLength = static_cast<ULONG>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  // "FILE_RENAME_POSIX_SEMANTICS: If FILE_RENAME_REPLACE_IF_EXISTS is also
  // specified, allow replacing a file even if there are other handles to it"
  // (FILE_RENAME_INFORMATION): a reader that shares removal, as most do, no
  // longer stops the replacement. Where the system or the file system does not
  // know it (before Windows 10 1709; FAT), the plain rename. Without
  // ReplaceIfExists the rename fails with STATUS_OBJECT_NAME_COLLISION when the
  // name is taken: what a name planned as new needs.
  static std::atomic<bool> extendedKnown{true};
  const auto rename = [&](HANDLE h) {
    IO_STATUS_BLOCK io{};
    if (replace && extendedKnown.load(std::memory_order_relaxed)) {
      const ULONG flags = kRenameReplaceIfExists | kRenamePosixSemantics;
      std::memcpy(buffer.data(), &flags, sizeof flags);
      const NTSTATUS status = NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()),
                                                   win::infoClass(kFileRenameInformationEx));
      // Unknown to this system (Wine answers "not implemented"): never asked
      // again. A file system that refuses it (FAT) is asked once per rename,
      // which costs one call.
      const bool unknown = status == kInvalidInfoClass || status == kNotImplemented ||
                           status == kInvalidDeviceRequest;
      if (!unknown && status != kNotSupported && status != kInvalidParameter) {
        return status;
      }
      if (unknown) {
        extendedKnown.store(false, std::memory_order_relaxed);
      }
    }
    const ULONG plain = 0;
    std::memcpy(buffer.data(), &plain, sizeof plain);
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    return NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()),
                                FileRenameInformation);
  };
  // Opened again by name, relative to its folder, and renamed through that
  // handle; a program that holds either file without sharing that is waited
  // for a while.
  const NTSTATUS status = whileBusy([&] {
    HANDLE h = nullptr;
    const NTSTATUS opened = openRelative(native(at), from, DELETE | SYNCHRONIZE, kShareAll,
                                         FILE_OPEN, FILE_NON_DIRECTORY_FILE, h);
    if (!NT_SUCCESS(opened)) {
      return opened;
    }
    const ownedHandle handle(owned(h));
    return rename(h);
  });
  if (!NT_SUCCESS(status)) {
    taken = status == kObjectNameCollision;
    // What is still held once the wait is over is named as such, not as the
    // system's "Access is denied".
    if ((status == kAccessDenied || status == kSharingViolation) && replace &&
        heldOpen(native(at), to)) {
      return fail(msg::kOpenElsewhere);
    }
    return ntError("rename", fromPath + " " + toPath, status);
  }
  return {};
}

namespace {

NTSTATUS removeIn(std::intptr_t at, const std::string& name, ULONG kind) noexcept {
  HANDLE h = nullptr;
  const NTSTATUS opened =
      openRelative(native(at), name, DELETE | SYNCHRONIZE, kShareAll, FILE_OPEN, kind, h);
  if (!NT_SUCCESS(opened)) {
    return opened;
  }
  const ownedHandle handle(owned(h));
  (void)markForRemoval(h);  // a folder that is not empty stays
  return opened;
}

}  // namespace

void removeFileIn(std::intptr_t at, const std::string& name) noexcept {
  (void)whileBusy([&] { return removeIn(at, name, FILE_NON_DIRECTORY_FILE); });
}

void removeFolderIn(std::intptr_t at, const std::string& name) noexcept {
  (void)removeIn(at, name, FILE_DIRECTORY_FILE);
}

}  // namespace platform

bool hasFileSystemSync() {
  return false;
}

Error syncFileSystem(const folder& root) {
  return win::systemError("sync", root.path(), ERROR_NOT_SUPPORTED);
}

Result<std::int64_t> freeSpace(const folder& where) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(win::wide(where.path()).c_str(), &available, nullptr, nullptr)) {
    return win::systemError("stat", where.path(), GetLastError());
  }
  return static_cast<std::int64_t>(available.QuadPart);
}

Error flushFolder(const folder& where) {
  if (!FlushFileBuffers(native(where.handle()))) {
    const DWORD code = GetLastError();
    // Not every file system flushes a folder's names, or lets it be asked.
    if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED &&
        code != ERROR_ACCESS_DENIED && code != ERROR_INVALID_PARAMETER) {
      return win::systemError("sync", where.path(), code);
    }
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
