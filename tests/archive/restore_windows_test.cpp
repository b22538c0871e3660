// A restore into a live Windows folder keeps the promises it keeps on POSIX:
// a replaced file keeps who may read it, a short name never stands for
// another file, and what a rename would stumble on stops the plan before
// anything is written.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/restore.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "site_files.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;
using fixture::readFile;
using fixture::writeFile;

// Backup members carry this time, and the files a test puts on the site are given kTime - 100, so
// the site's copy is the older one.
constexpr std::int64_t kTime = 1700000000;
// This differs from kBackup in length as well as content (20 bytes against 18), so reading a file
// back shows which side it came from.
const std::string kSite = "the site's own bytes";
const std::string kBackup = "the backup's bytes";

// On Windows path::string() would convert through the narrow code page. Going through u8string()
// and copying the units one by one keeps the text UTF-8, the form handed to extractArchive and
// compared with its messages.
std::string utf8(const fsys::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// A test calls use() first: it writes the backup and scans it, and extract() and compare() then
// work from the path_ and info_ it leaves behind. A later use() replaces both, which lets a
// table-driven test handle one backup after another in the same temporary folder.
class WindowsRestore : public testing::Test {
 protected:
  // Only the path is formed here. A test that needs a live site creates the folder itself; one
  // that leaves it out gets an extraction into a new folder.
  fsys::path out() const { return dir_.path() / "out"; }

  void use(const backupBuilder& backup) {
    path_ = backup.writeInto(dir_);
    Result<archiveInfo> scanned = analyzeArchive(path_);
    // A fatal assertion in a helper returns from the helper only, so callers wrap use() in
    // ASSERT_NO_FATAL_FAILURE to stop before working with an unset info_.
    ASSERT_TRUE(scanned.ok()) << scanned.error().message();
    info_ = std::move(scanned).value();
  }
  // Without rules: a plain extraction into a new folder.
  extractResult extract(const restoreRules* rules) {
    extractOptions options;
    if (rules != nullptr) {
      options.overwrite = *rules;
    }
    return extractArchive({}, path_, utf8(out()), &info_, {}, steadyNanoseconds, options);
  }
  folderComparison compare() {
    const Result<backupFile> backup = backupFile::open(path_);
    EXPECT_TRUE(backup.ok());
    return compareWithFolder({}, backup.value(), utf8(out()), info_, {}, {});
  }

  fixture::tempDir dir_;
  std::string path_;
  archiveInfo info_;
};

// The name the file system gives path as its short alias; empty when it has
// none (short names off on that volume).
std::string shortNameOf(const fsys::path& path) {
  // The path must exist, since the file system is asked for a stored alias. On success the call
  // returns the length without the terminator; with too small a buffer it returns the size needed,
  // so a result of MAX_PATH or more means nothing usable was written.
  wchar_t buffer[MAX_PATH];
  const DWORD got = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (got == 0 || got >= MAX_PATH) {
    return {};
  }
  const std::string alias = utf8(fsys::path(buffer).filename());
  // Without an alias the call succeeds and hands back the long name, so an unchanged last
  // component counts as none.
  return alias == utf8(path.filename()) ? std::string() : alias;
}

// A file's DACL as text: whether it is protected, and its own (not
// inherited) entries in SDDL.
struct dacl {
  // A protected DACL takes no inheritable entries from the parent folder. Losing the flag could
  // change who has access even when the file's own entries stay the same.
  bool isProtected = false;
  std::vector<std::string> own;
};

// The list and its entries point into the descriptor, so the caller frees it only after this
// returns. The result holds copies and outlives it.
dacl daclIn(PSECURITY_DESCRIPTOR descriptor) {
  dacl found;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
    ADD_FAILURE() << "cannot read a DACL";
    return found;
  }
  found.isProtected = (control & SE_DACL_PROTECTED) != 0;
  // The list stays null when the descriptor has no DACL or a null one. Both then come out as no
  // own entries, like an empty list.
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    // Inherited entries come from the folder and are missing from the SDDL a test supplies, so
    // counting them would spoil the comparison with it.
    if (!GetAce(list, i, reinterpret_cast<void**>(&ace)) || (ace->AceFlags & INHERITED_ACE)) {
      continue;
    }
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* sid = nullptr;
    // SidStart is the first word of a SID stored inside the entry, so its address serves as the
    // SID pointer. The returned string is allocated by the call and released with LocalFree.
    ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid);
    // The form is type/mask/SID: (A;;FA;;;WD) gives "0/2032127/S-1-1-0", full file access for
    // Everyone.
    found.own.push_back(std::to_string(ace->AceType) + "/" + std::to_string(allowed->Mask) + "/" +
                        utf8(fsys::path(sid)));
    LocalFree(sid);
  }
  return found;
}

dacl daclOf(const fsys::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot read the DACL of " << path;
    return {};
  }
  dacl found = daclIn(descriptor);
  LocalFree(descriptor);
  return found;
}

// Parsing the SDDL through the same daclIn gives the expected value in the same form as the one
// read from disk, so the two compare field by field.
dacl daclOf(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    ADD_FAILURE() << "bad SDDL";
    return {};
  }
  dacl found = daclIn(descriptor);
  LocalFree(descriptor);
  return found;
}

void writeWithSecurity(const fsys::path& path, const std::string& bytes, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // CREATE_NEW matters because the security attributes apply only to a file being created. It also
  // fails on an existing file, so the caller must remove the old one first.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD wrote = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  CloseHandle(h);
}

TEST_F(WindowsRestore, AReplacedFileKeepsItsPermissions) {
  const struct {
    const char* name;
    const wchar_t* sddl;
  } cases[] = {
      {"a protected DACL of one entry", L"D:P(A;;FA;;;WD)"},
      {"own entries beside the folder's", L"D:(A;;FR;;;AU)(A;;FA;;;WD)"},
  };
  backupBuilder backup;
  backup.file("", "wp-config.php", kBackup, kTime);
  ASSERT_NO_FATAL_FAILURE(use(backup));
  fsys::create_directories(out());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove(out() / "wp-config.php");
    ASSERT_NO_FATAL_FAILURE(writeWithSecurity(out() / "wp-config.php", kSite, c.sddl));
    const dacl before = daclOf(out() / "wp-config.php");
    const dacl given = daclOf(c.sddl);
    // The DACL read back before the restore must match the one requested; otherwise the later
    // comparison would say nothing about the restore. The skip ends the whole test, not just this
    // case.
    if (before.own != given.own || before.isProtected != given.isProtected) {
      // Wine keeps a file's permission bits only, whatever DACL it is given.
      GTEST_SKIP() << "this file system does not keep the DACL a file is given";
    }
    const restoreRules always{overwriteWhen::always, compareBy::quick};
    const extractResult done = extract(&always);
    ASSERT_FALSE(done.error) << done.error.message();
    // New bytes prove the file was replaced. Without this check an untouched file would pass the
    // DACL comparison below.
    EXPECT_EQ(readFile(out() / "wp-config.php"), kBackup);
    const dacl after = daclOf(out() / "wp-config.php");
    EXPECT_EQ(after.isProtected, before.isProtected);
    EXPECT_EQ(after.own, before.own);
  }
}

// A member named by another file's short name is never that file.
TEST_F(WindowsRestore, AShortNameNeverStandsForAnotherFile) {
  // The aliases are learned in a separate folder on the same volume. Both names are too long for
  // the 8.3 form, and the folder is made before the file, as on the site below, because an alias
  // can depend on what is already there.
  fsys::create_directories(dir_.path() / "probe" / "wp-content");
  writeFile(dir_.path() / "probe" / "wp-config.php", "probe", kTime);
  const std::string fileAlias = shortNameOf(dir_.path() / "probe" / "wp-config.php");
  const std::string folderAlias = shortNameOf(dir_.path() / "probe" / "wp-content");
  if (fileAlias.empty() || folderAlias.empty()) {
    GTEST_SKIP() << "no short names on this volume";
  }
  const std::string fileClash = fileAlias + ": the name is another file's short name";
  const restoreRules always{overwriteWhen::always, compareBy::quick};
  const restoreRules content{overwriteWhen::ifChanged, compareBy::content};
  // The first three cases run with rules against a filled site, and the bare message is expected.
  // The last has null rules and no site: wp-config.php is extracted first, its alias then clashes
  // with it, and the message gains an "Error extracting" prefix.
  const struct {
    const char* name;
    bool sitePresent;  // wp-config.php and wp-content/index.php hold the site's bytes
    std::vector<std::string> members;
    const restoreRules* rules;
    std::string error;
  } cases[] = {
      {"replaced", true, {fileAlias}, &always, fileClash},
      {"compared", true, {fileAlias}, &content, fileClash},
      {"a folder's alias on the way",
       true,
       {folderAlias + "\\index.php"},
       &always,
       folderAlias + ": the name is another file's short name"},
      {"a later member, into an empty folder",
       false,
       {"wp-config.php", fileAlias},
       nullptr,
       "Error extracting " + fileAlias + ": the name is another file's short name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(out());
    backupBuilder backup;
    for (const std::string& member : c.members) {
      // The builder takes folder and name apart, so the member is cut at its last backslash: an
      // alias followed by \index.php gives the alias as the folder and "index.php" as the name.
      // Without a backslash the folder is empty.
      const std::size_t cut = member.rfind('\\');
      backup.file(cut == std::string::npos ? "" : member.substr(0, cut),
                  cut == std::string::npos ? member : member.substr(cut + 1), kBackup, kTime);
    }
    ASSERT_NO_FATAL_FAILURE(use(backup));
    if (c.sitePresent) {
      fsys::create_directories(out() / "wp-content");
      writeFile(out() / "wp-config.php", kSite, kTime - 100);
      writeFile(out() / "wp-content" / "index.php", kSite, kTime - 100);
    }
    const extractResult done = extract(c.rules);
    ASSERT_TRUE(done.error);
    EXPECT_EQ(done.error.message(), c.error);
    if (c.sitePresent) {
      EXPECT_EQ(readFile(out() / "wp-config.php"), kSite);
      EXPECT_EQ(readFile(out() / "wp-content" / "index.php"), kSite);
      const folderComparison compared = compare();
      ASSERT_FALSE(compared.error) << compared.error.message();
      // The comparison must not resolve the alias to the site's file either, so the backup's one
      // member is reported as missing rather than as changed.
      ASSERT_EQ(compared.differences.size(), 1u);
      EXPECT_EQ(compared.differences[0].what, difference::missing);
    } else {
      // The first member was already written when the second was refused, and it must not be
      // overwritten through its alias.
      EXPECT_EQ(readFile(out() / "wp-config.php"), kBackup);
    }
  }
}

// What would stop a rename half-way is found by the plan, before anything
// is written, and shown by a dry run.
TEST_F(WindowsRestore, ThePlanFindsWhatARenameWouldStumbleOn) {
  backupBuilder backup;
  backup.file("", "held.php", kBackup, kTime).file("", "new.php", kBackup, kTime);
  ASSERT_NO_FATAL_FAILURE(use(backup));
  fsys::create_directories(out());
  writeFile(out() / "held.php", kSite, kTime - 100);
  // Another program holds it without sharing its removal.
  const HANDLE held =
      CreateFileW((out() / "held.php").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const restoreRules always{overwriteWhen::always, compareBy::quick};
  const extractResult done = extract(&always);
  // The handle is closed before the assertions, because a failing ASSERT returns at once and would
  // leave the file held while the temporary folder is cleaned up.
  CloseHandle(held);
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error.message(),
            "held.php: it is open in another program; close it and run the restore again");
  EXPECT_FALSE(fsys::exists(out() / "new.php")) << "written before the refusal";
  EXPECT_EQ(readFile(out() / "held.php"), kSite);
}

}  // namespace
}  // namespace kivpak
