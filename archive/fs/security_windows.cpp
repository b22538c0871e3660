#include "fs/security_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <memory>
#include <mutex>

namespace kivpak::fs::win {
namespace {

struct localFree {
  void operator()(void* p) const noexcept { LocalFree(p); }
};
using localMemory = std::unique_ptr<void, localFree>;

// The sids met so far, by number, and their numbers by their bytes.
struct sidTable {
  std::mutex mu;
  std::vector<std::string> sids;
  std::map<std::string, std::int64_t, std::less<>> numbers;
};

sidTable& sids() {
  static sidTable table;
  return table;
}

}  // namespace

std::int64_t sidNumber(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) {
    return -1;
  }
  std::string bytes(static_cast<const char*>(sid), GetLengthSid(sid));
  sidTable& table = sids();
  const std::lock_guard lock(table.mu);
  const auto [at, added] =
      table.numbers.try_emplace(bytes, static_cast<std::int64_t>(table.sids.size()));
  if (added) {
    table.sids.push_back(std::move(bytes));
  }
  return at->second;
}

std::string accountName(std::int64_t number) {
  std::string bytes;
  {
    sidTable& table = sids();
    const std::lock_guard lock(table.mu);
    if (number < 0 || static_cast<std::size_t>(number) >= table.sids.size()) {
      return std::to_string(number);
    }
    bytes = table.sids[static_cast<std::size_t>(number)];
  }
  const PSID sid = bytes.data();
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    return domainSize > 0 ? narrow(domain) + "\\" + narrow(name) : narrow(name);
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) {
    return std::to_string(number);
  }
  const localMemory freed(text);
  return narrow(text);
}

std::int64_t ownerOfNewFiles() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return -1;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  std::int64_t number = -1;
  if (GetTokenInformation(token, TokenOwner, buffer.data(),
                          static_cast<DWORD>(buffer.size() * sizeof buffer[0]), &size)) {
    number = sidNumber(reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner);
  }
  CloseHandle(token);
  return number;
}

bool mayKeepOwners() {
  // "Required to perform restore operations. This privilege causes the system
  // to grant all write access control to any file, regardless of the ACL
  // specified for the file" and lets a file be created with any owner
  // (Privilege Constants). Held by administrators and backup operators, and
  // disabled until asked for: AdjustTokenPrivileges succeeds but sets
  // ERROR_NOT_ALL_ASSIGNED where the token does not hold it.
  static const bool held = [] {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      return false;
    }
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const bool enabled =
        LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &wanted.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr) &&
        GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return enabled;
  }();
  return held;
}

Result<std::int64_t> ownerOf(HANDLE file, const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                     nullptr, nullptr, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) {
    return systemError("stat", path, code);
  }
  const localMemory freed(descriptor);
  return sidNumber(owner);
}

Result<std::vector<std::byte>> securityOfReplacement(HANDLE file, const std::string& path) {
  const bool keepOwners = mayKeepOwners();
  SECURITY_INFORMATION wanted = DACL_SECURITY_INFORMATION;
  if (keepOwners) {
    wanted |= OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  }
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = GetSecurityInfo(file, SE_FILE_OBJECT, wanted, keepOwners ? &owner : nullptr,
                                     keepOwners ? &group : nullptr, &old, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) {
    return systemError("stat", path, code);
  }
  const localMemory freed(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    return systemError("stat", path, GetLastError());
  }
  const bool isProtected = (control & SE_DACL_PROTECTED) != 0;

  // "The object's DACL is the DACL from the security descriptor specified by
  // the object's creator. The system merges any inheritable ACEs into the
  // specified DACL unless the SE_DACL_PROTECTED bit is set" (DACL for a New
  // Object). So a protected DACL is passed whole, and of one open to
  // inheritance only its own entries: the folder adds what it passes down now,
  // as it does for any new file. A file without a DACL, or with inherited
  // entries only, is replaced by one that takes its folder's: an empty DACL of
  // its own would lock everyone out where the folder passes nothing down.
  std::vector<std::uint64_t> own;  // an ACL, aligned for its entries
  PACL given = dacl;
  bool passDacl = present != FALSE;
  if (passDacl && dacl != nullptr && !isProtected) {
    DWORD size = sizeof(ACL);
    std::vector<const ACE_HEADER*> entries;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) {
        return systemError("stat", path, GetLastError());
      }
      const auto* header = static_cast<const ACE_HEADER*>(ace);
      if ((header->AceFlags & INHERITED_ACE) == 0) {
        entries.push_back(header);
        size += header->AceSize;
      }
    }
    passDacl = !entries.empty();
    own.resize(size / sizeof(std::uint64_t) + 1);
    given = reinterpret_cast<PACL>(own.data());
    if (passDacl && !InitializeAcl(given, size, dacl->AclRevision)) {
      return systemError("stat", path, GetLastError());
    }
    for (const ACE_HEADER* entry : entries) {
      if (!AddAce(given, dacl->AclRevision, MAXDWORD, const_cast<ACE_HEADER*>(entry),
                  entry->AceSize)) {
        return systemError("stat", path, GetLastError());
      }
    }
  }
  if (!passDacl && !keepOwners) {
    return std::vector<std::byte>();
  }
  SECURITY_DESCRIPTOR built{};
  if (!InitializeSecurityDescriptor(&built, SECURITY_DESCRIPTOR_REVISION) ||
      (passDacl && !SetSecurityDescriptorDacl(&built, TRUE, given, FALSE)) ||
      (isProtected &&
       !SetSecurityDescriptorControl(&built, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) ||
      (keepOwners && !SetSecurityDescriptorOwner(&built, owner, FALSE)) ||
      (keepOwners && !SetSecurityDescriptorGroup(&built, group, FALSE))) {
    return systemError("stat", path, GetLastError());
  }
  DWORD size = 0;
  MakeSelfRelativeSD(&built, nullptr, &size);
  std::vector<std::byte> bytes(size);
  if (!MakeSelfRelativeSD(&built, bytes.data(), &size)) {
    return systemError("stat", path, GetLastError());
  }
  return bytes;
}

}  // namespace kivpak::fs::win
