// What both platforms share: owned handles, the folder walk, the folder
// table, the temporary-file protocol and its register.
#include "fs/file.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "archive/path.h"
#include "fs/file_platform.h"

namespace kivpak::fs {

void ownedHandle::reset() noexcept {
  if (handle_ != kClosed) {
    platform::closeHandle(std::exchange(handle_, kClosed));
  }
}

Error ownedHandle::close(const std::string& path) {
  if (handle_ == kClosed) {
    return {};
  }
  return platform::closeReporting(std::exchange(handle_, kClosed), path);
}

Result<folder> adoptFolder(ownedHandle handle, std::string path, folderUse use) {
  return folder(std::move(handle), std::move(path), use);
}

namespace {

std::string joined(std::span<const std::string> names) {
  std::string relative;
  for (const std::string& name : names) {
    if (!relative.empty()) {
      relative += platform::kSeparator;
    }
    relative += name;
  }
  return relative;
}

// Gives each of the last made folders of names, top down, the owner and group
// of the folder it was made in, reached again from the root, never through a
// link. Errors are ignored: the folders stay the process's own.
void giveMadeTheirParentsOwners(const folder& root, std::span<const std::string> names,
                                std::size_t made) {
  bool metLink = false;
  std::size_t none = 0;
  const Result<folder> first = root.walk(names.first(names.size() - made), false, metLink, none);
  if (!first.ok()) {
    return;
  }
  ownedHandle at;
  for (const std::string& name : names.last(made)) {
    const std::intptr_t parent = at.isOpen() ? at.get() : first.value().handle();
    bool madeNow = false;
    Result<ownedHandle> next = platform::openFolderIn(parent, name, name, false, madeNow, metLink);
    if (!next.ok()) {
      return;
    }
    platform::giveOwnerOf(parent, next.value().get());
    at = std::move(next).value();
  }
}

}  // namespace

Result<folder> folder::walk(std::span<const std::string> names, bool create, bool& metLink,
                            std::size_t& made) const {
  metLink = false;
  made = 0;
  const std::string relative = joined(names);
  const std::string target = relative.empty() ? path_ : path_ + platform::kSeparator + relative;
  if (!names.empty()) {
    if (ownedHandle whole = platform::openFolderBeneath(handle(), relative); whole.isOpen()) {
      return folder(std::move(whole), target, use_);
    }
  }
  // Missing folders, or no call that refuses links on its own: one element at
  // a time from here.
  ownedHandle at;
  std::string reached = path_;
  for (const std::string& name : names) {
    reached += platform::kSeparator;
    reached += name;
    bool madeThis = false;
    Result<ownedHandle> next = platform::openFolderIn(at.isOpen() ? at.get() : handle(), name,
                                                      reached, create, madeThis, metLink, use_);
    if (!next.ok()) {
      return next.error();
    }
    made = madeThis ? made + 1 : 0;
    at = std::move(next).value();
  }
  if (!at.isOpen()) {
    // The folder itself, under a handle of its own.
    Result<ownedHandle> self = platform::duplicate(handle(), path_);
    if (!self.ok()) {
      return self.error();
    }
    at = std::move(self).value();
  }
  return folder(std::move(at), target, use_);
}

Result<std::shared_ptr<const folder>> folderTable::make(std::span<const std::string> names,
                                                        std::size_t member, bool& metLink) {
  return get(names, true, member, metLink);
}

Result<std::shared_ptr<const folder>> folderTable::find(std::span<const std::string> names) {
  bool metLink = false;
  return get(names, false, 0, metLink);
}

Result<std::shared_ptr<const folder>> folderTable::get(std::span<const std::string> names,
                                                       bool create, std::size_t member,
                                                       bool& metLink) {
  metLink = false;
  const std::string key = joined(names);
  const std::lock_guard lock(mu_);
  if (create) {
    // Every folder on the way counts as needed by this member too.
    std::string prefix;
    for (const std::string& name : names) {
      prefix += prefix.empty() ? name : platform::kSeparator + name;
      if (const auto it = made_.find(prefix); it != made_.end()) {
        it->second = std::min(it->second, member);
      }
    }
  }
  if (const auto it = byKey_.find(key); it != byKey_.end()) {
    recent_.splice(recent_.begin(), recent_, it->second);
    return it->second->open;
  }
  std::size_t made = 0;
  Result<folder> opened = root_.walk(names, create, metLink, made);
  if (!opened.ok()) {
    return opened.error();
  }
  // The last `made` folders of the path are new: remember them with this member.
  for (std::size_t depth = names.size() - made; depth < names.size(); ++depth) {
    made_.try_emplace(joined(names.first(depth + 1)), member);
  }
  if (made > 0 && parentsOwners_ && canSetOwners()) {
    giveMadeTheirParentsOwners(root_, names, made);
  }
  auto shared = std::make_shared<const folder>(std::move(opened).value());
  touched_.try_emplace(key, std::vector<std::string>(names.begin(), names.end()));
  remember(key, shared);
  return shared;
}

void folderTable::remember(const std::string& key, std::shared_ptr<const folder> open) {
  recent_.push_front({key, std::move(open)});
  byKey_[key] = recent_.begin();
  while (recent_.size() > capacity_) {
    byKey_.erase(recent_.back().key);
    recent_.pop_back();  // a holder elsewhere keeps its handle until it lets go
  }
}

std::vector<std::vector<std::string>> folderTable::touched() const {
  const std::lock_guard lock(mu_);
  std::vector<std::vector<std::string>> all;
  all.reserve(touched_.size());
  for (const auto& [key, names] : touched_) {
    all.push_back(names);
  }
  return all;
}

void folderTable::removeMadeFrom(std::size_t first) {
  std::vector<std::string> doomed;
  {
    const std::lock_guard lock(mu_);
    for (const auto& [key, earliest] : made_) {
      if (earliest >= first) {
        doomed.push_back(key);
      }
    }
    recent_.clear();
    byKey_.clear();
  }
  // Deepest first: a longer key lies below a shorter one it starts with.
  std::sort(doomed.begin(), doomed.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& key : doomed) {
    std::vector<std::string> names;
    for (std::size_t start = 0;;) {
      const std::size_t end = key.find(platform::kSeparator, start);
      names.push_back(key.substr(start, end - start));
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
    const std::string last = names.back();
    names.pop_back();
    bool metLink = false;
    std::size_t made = 0;
    const Result<folder> parent = root_.walk(names, false, metLink, made);
    if (parent.ok()) {
      platform::removeFolderIn(parent.value().handle(), last);
    }
  }
}

namespace {

// One temporary file in the register, with what its removal needs.
struct temporaryRecord {
  std::intptr_t root;                // the job's root folder, open while the file exists
  std::vector<std::string> folders;  // from the root to the file's folder
  std::string name;                  // its name in that folder
  std::uint32_t mode;                // the permission bits it takes before its rename
  std::uint64_t id;                  // the file made, to know it again; read when it closes
  // Its own place in the register: a group holds thousands, and a search for
  // each one renamed would cost the square of their number.
  std::list<temporaryRecord>::iterator self;
};

// Read while the program starts, before any thread could make a file: the
// umask can only be read by changing it for a moment.
const std::uint32_t kNewFileMode = 0644 & ~platform::readUmask();

std::list<temporaryRecord>& temporaries() {
  static std::list<temporaryRecord> records;
  return records;
}

// Held shared by every creation, rename and removal of a temporary file, so
// that each one's call to the system and its change to the register are one
// step; held alone, for good, by the removal of them all. Shared, creations
// on the workers and renames on the job's thread never wait for each other.
std::shared_mutex& temporariesGate() {
  static std::shared_mutex gate;
  return gate;
}

// The register's list itself, held only while it changes.
std::mutex& temporariesLock() {
  static std::mutex lock;
  return lock;
}

// Adds a record; its place in the list is its own to find again.
temporaryRecord& registerTemporary(temporaryRecord record) {
  const std::lock_guard lock(temporariesLock());
  std::list<temporaryRecord>& all = temporaries();
  all.push_back(std::move(record));
  all.back().self = std::prev(all.end());
  return all.back();
}

void unregisterTemporary(temporaryRecord* record) {
  const std::lock_guard lock(temporariesLock());
  temporaries().erase(record->self);
}

// Removes a registered file through its folder, reached from the root one
// name at a time, never through a link. With the gate held.
void removeRecorded(const temporaryRecord& record) noexcept {
  ownedHandle at;
  bool made = false;
  bool metLink = false;
  for (const std::string& name : record.folders) {
    Result<ownedHandle> next = platform::openFolderIn(at.isOpen() ? at.get() : record.root, name,
                                                      name, false, made, metLink);
    if (!next.ok()) {
      return;
    }
    at = std::move(next).value();
  }
  platform::removeFileIn(at.isOpen() ? at.get() : record.root, record.name);
}

}  // namespace

Result<temporaryFile> temporaryFile::create(const folder& root,
                                            std::vector<std::string> folderNames,
                                            const folder& where, std::string name, bool& taken,
                                            const fileTraits& traits) {
  const std::string path = where.path() + platform::kSeparator + name;
  const std::shared_lock gate(temporariesGate());
  Result<ownedHandle> created = platform::createFileIn(where.handle(), name, path, taken, traits);
  if (!created.ok()) {
    return created.error();
  }
  temporaryRecord& record = registerTemporary({root.handle(),
                                               std::move(folderNames),
                                               std::move(name),
                                               traits.mode.value_or(kNewFileMode),
                                               0,
                                               {}});
  return temporaryFile(std::move(created).value(), path, &record);
}

temporaryFile::temporaryFile(temporaryFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      record_(std::exchange(other.record_, nullptr)),
      written_(other.written_),
      writebackFrom_(other.writebackFrom_) {}

temporaryFile::~temporaryFile() {
  discard();
}

const std::vector<std::string>& temporaryFile::folderNames() const {
  return static_cast<const temporaryRecord*>(record_)->folders;
}

Error temporaryFile::write(std::span<const char> data) {
  return platform::writeAll(file_.get(), data, path_, written_, writebackFrom_);
}

void temporaryFile::setTimes(std::int64_t seconds) {
  if (seconds > 0) {
    platform::setFileTimes(file_.get(), seconds);
  }
}

Error temporaryFile::flush() {
  return platform::flushFile(file_.get(), path_);
}

Error temporaryFile::close() {
  if (file_.isOpen() && record_ != nullptr) {
    // Known again by this when it is reopened for its bits.
    static_cast<temporaryRecord*>(record_)->id = platform::fileIdOf(file_.get());
  }
  return file_.close(path_);
}

Error temporaryFile::rename(const folder& where, std::string_view finalName, bool replace,
                            bool& taken) {
  taken = false;
  const std::string target(finalName);
  const std::string finalPath = where.path() + platform::kSeparator + target;
  auto* record = static_cast<temporaryRecord*>(record_);
  // Its bits come last, after every write (a write by a process that is not
  // root clears set-id bits) and after the rename, through a handle: under
  // its temporary name, where no web server would run it but one might serve
  // it as text, even a killed run leaves it readable by no one.
  ownedHandle reopened;
  if (!file_.isOpen()) {
    Result<ownedHandle> own = platform::reopenOwn(where.handle(), record->name, record->id, path_);
    if (!own.ok()) {
      return own.error();
    }
    reopened = std::move(own).value();
  }
  const std::intptr_t handle = file_.isOpen() ? file_.get() : reopened.get();
  const std::uint32_t mode = record->mode;
  {
    const std::shared_lock gate(temporariesGate());
    if (Error e = platform::renameIn(where.handle(), record->name, target, path_, finalPath,
                                     replace, taken)) {
      return e;
    }
    unregisterTemporary(record);
    record_ = nullptr;
  }
  if (handle == ownedHandle::kClosed) {
    return {};
  }
  if (Error e = platform::giveMode(handle, mode, finalPath)) {
    return e;
  }
  return file_.close(finalPath);
}

void temporaryFile::removeIn(const folder& where) noexcept {
  if (record_ == nullptr) {
    return;
  }
  file_.reset();
  const std::shared_lock gate(temporariesGate());
  auto* record = static_cast<temporaryRecord*>(std::exchange(record_, nullptr));
  platform::removeFileIn(where.handle(), record->name);
  unregisterTemporary(record);
}

void temporaryFile::discard() noexcept {
  if (record_ == nullptr) {
    return;
  }
  file_.reset();
  const std::shared_lock gate(temporariesGate());
  auto* record = static_cast<temporaryRecord*>(std::exchange(record_, nullptr));
  removeRecorded(*record);
  unregisterTemporary(record);
}

void removeTemporaryFilesNow() noexcept {
  // Never unlocked: nothing may create or rename a temporary file afterwards.
  temporariesGate().lock();
  for (const temporaryRecord& r : temporaries()) {
    removeRecorded(r);
  }
}

bool sameVersion(const entryStatus& a, const entryStatus& b) {
  return a.kind == b.kind && a.device == b.device && a.fileId == b.fileId && a.size == b.size &&
         a.mtime == b.mtime && a.mtimeNs == b.mtimeNs;
}

Result<bool> stillAt(const folder& root, std::span<const std::string> names, const folder& held) {
  bool metLink = false;
  std::size_t made = 0;
  const Result<folder> now = root.walk(names, false, metLink, made);
  if (!now.ok()) {
    // Gone from there, or a link or file in its place: not the folder held.
    const Result<entryStatus> self = statusOf(held);
    return self.ok() ? Result<bool>(false) : Result<bool>(self.error());
  }
  const Result<entryStatus> there = statusOf(now.value());
  if (!there.ok()) {
    return there.error();
  }
  const Result<entryStatus> kept = statusOf(held);
  if (!kept.ok()) {
    return kept.error();
  }
  return there.value().device == kept.value().device && there.value().fileId == kept.value().fileId;
}

std::uint32_t newFileMode() {
  return kNewFileMode;
}

bool sameTime(std::int64_t given, const entryStatus& file) {
  const std::int64_t apart = given > file.mtime ? given - file.mtime : file.mtime - given;
  return apart <= file.timeSlack;
}

Error createFolders(const std::string& path) {
  const Result<fileKind> existing = status(path);
  if (existing.ok() && existing.value() == fileKind::folder) {
    return {};
  }
  if (existing.ok() && existing.value() != fileKind::none) {
    return platform::notAFolder(path);
  }
  const std::string parent = parentPath(path, nativeStyle);
  if (parent != path && parent != cleanPath(path, nativeStyle)) {
    if (Error e = createFolders(parent)) {
      return e;
    }
  }
  if (Error e = platform::makeFolder(path)) {
    // Someone else may have made it meanwhile; a folder there is all we want.
    const Result<fileKind> now = status(path);
    if (now.ok() && now.value() == fileKind::folder) {
      return {};
    }
    return e;
  }
  return {};
}

}  // namespace kivpak::fs
