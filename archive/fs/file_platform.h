#pragma once
// The primitives each platform's file layer gives the shared part of it
// (file.cpp). Handles are descriptors or HANDLEs, by platform; path arguments
// serve messages only.

#include <cstdint>
#include <span>
#include <string>

#include "archive/error.h"
#include "fs/file.h"

namespace kivpak::fs {

// A folder object around a handle the platform opened.
Result<folder> adoptFolder(ownedHandle handle, std::string path, folderUse use = folderUse::write);

}  // namespace kivpak::fs

namespace kivpak::fs::platform {

// Closes a handle, ignoring the result, or reporting it.
void closeHandle(std::intptr_t handle) noexcept;
Error closeReporting(std::intptr_t handle, const std::string& path);

// A second handle to what handle names.
Result<ownedHandle> duplicate(std::intptr_t handle, const std::string& path);

// The separator that joins the elements of a path.
extern const char kSeparator;

// One folder below the folder at, never through a link: opened, or first made
// when create is set and it is missing (made then says so). metLink is set
// when it is a link.
Result<ownedHandle> openFolderIn(std::intptr_t at, const std::string& name, const std::string& path,
                                 bool create, bool& made, bool& metLink,
                                 folderUse use = folderUse::write);

// The existing folder at relative (elements joined by kSeparator) below at in
// one call, where the system can refuse every link and every step outside on
// its own; an unopened handle otherwise, and the caller walks.
ownedHandle openFolderBeneath(std::intptr_t at, const std::string& relative);

// Creates name in the folder at, for writing, failing when anything of that
// name is there (taken is then set), with traits applied before it is handed
// out; a file made but not given its traits is removed again.
Result<ownedHandle> createFileIn(std::intptr_t at, const std::string& name, const std::string& path,
                                 bool& taken, const fileTraits& traits);

// Writes the whole buffer; written grows by what went out. Every megabyte or
// so, the data written since writebackFrom starts on its way to the device.
Error writeAll(std::intptr_t file, std::span<const char> data, const std::string& path,
               std::int64_t& written, std::int64_t& writebackFrom);
Error flushFile(std::intptr_t file, const std::string& path);
// Seconds since 1970 as both times; failures are ignored.
void setFileTimes(std::intptr_t file, std::int64_t seconds) noexcept;

// Renames from onto to, both in the folder at: replacing a file of that
// name with replace, otherwise failing, with taken set, when to is there.
Error renameIn(std::intptr_t at, const std::string& from, const std::string& to,
               const std::string& fromPath, const std::string& toPath, bool replace, bool& taken);
// Removes a file or an empty folder in the folder at; failures are ignored.
void removeFileIn(std::intptr_t at, const std::string& name) noexcept;
void removeFolderIn(std::intptr_t at, const std::string& name) noexcept;

// The file name in the folder at, opened again for writing, never through a
// link, and only when it is still the file id; an unopened handle where
// files have no permission bits.
Result<ownedHandle> reopenOwn(std::intptr_t at, const std::string& name, std::uint64_t id,
                              const std::string& path);
// Gives the open file its permission bits. No-op where files have none.
Error giveMode(std::intptr_t file, std::uint32_t mode, const std::string& path);
// The file number of an open file, to know it again; 0 where not needed.
std::uint64_t fileIdOf(std::intptr_t file) noexcept;
// The umask, read (and put back) now.
std::uint32_t readUmask() noexcept;

// Gives the open folder made the owner and group of the open folder parent;
// a refusal is ignored. Only called where canSetOwners.
void giveOwnerOf(std::intptr_t parent, std::intptr_t made) noexcept;

// Creates one folder whose parent exists; permission bits 0755 where they apply.
Error makeFolder(const std::string& path);
// The platform's error for a path that exists but is no folder.
Error notAFolder(const std::string& path);

}  // namespace kivpak::fs::platform
