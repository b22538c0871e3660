#pragma once
// Every step that makes an extraction's files and names durable passes here,
// and so do the moments where a live site may change under a restore, so
// that tests can watch, fail and race each one.

#include <string_view>

#include "archive/error.h"
#include "fs/file.h"

namespace kivpak {

class durability {
 public:
  virtual ~durability() = default;
  // One complete file, before it is closed (any worker thread).
  virtual Error flushFile(fs::temporaryFile& file) { return file.flush(); }
  // Everything below root at once (where fs::hasFileSystemSync()).
  virtual Error syncAll(const fs::folder& root) { return fs::syncFileSystem(root); }
  // The names in one folder.
  virtual Error flushFolder(const fs::folder& where) { return fs::flushFolder(where); }
  // A member's file has just been renamed into place (on the job's thread,
  // or on the thread of its group's sync).
  virtual void renamed(std::string_view memberName) { (void)memberName; }
  // A member compared with the file at its name was found to differ after
  // an equal first part (any worker thread).
  virtual void diverged(std::string_view memberName) { (void)memberName; }
  // Complete members are about to be renamed into place (on either thread,
  // as renamed).
  virtual void beforeRenames() {}
};

}  // namespace kivpak
