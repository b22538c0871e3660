#pragma once
// What each platform's file layer gives the shared part of it (file.cpp).

#include <cstdint>
#include <mutex>
#include <string>

#include "archive/error.h"

namespace kivpak::fs {

// Creates one folder whose parent exists; permission bits 0755 where they apply.
Error makeFolder(const std::string& path);

// The platform's error for a path that exists but is no folder.
Error notAFolder(const std::string& path);

// One temporary file in the register (file.cpp), with what its removal
// needs prepared beforehand, so that removeAbandoned allocates nothing.
struct temporaryRecord {
  std::intptr_t folder;  // the handle of the folder it is in
  std::intptr_t file;    // its own handle where the platform removes by handle
  std::string name;      // its name in that folder
};

// Guards the register; held while a temporary file is created, committed or
// removed, so that the register always names exactly the files there are.
std::mutex& temporariesLock();
// With the lock held: adds a record and returns its key, or drops one.
void* addTemporary(temporaryRecord record);
void dropTemporary(void* record);

// Removes a registered file at once, without allocating or locking.
void removeAbandoned(const temporaryRecord& record) noexcept;

}  // namespace kivpak::fs
