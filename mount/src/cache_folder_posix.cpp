#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cache_folder.h"
#include "messages.h"

namespace kivpak::mount {
namespace {

// An absolute path from the environment, or nothing: a relative one would
// depend on the working folder.
const char* absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// Why the folder base, named by variable, cannot hold the cache: not there
// or not a folder; with own, also where it is another user's.
Error unusableBase(const char* variable, const std::string& base, bool own) {
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0) {
    return fail(msg::kCacheBaseUnusable, {variable, base, std::strerror(errno)});
  }
  if (!S_ISDIR(st.st_mode)) {
    return fail(msg::kCacheBaseUnusable, {variable, base, std::strerror(ENOTDIR)});
  }
  if (own && st.st_uid != ::geteuid()) {
    return fail(msg::kHomeOfAnotherUser, {base});
  }
  return {};
}

// Makes path where missing (the folder above it must exist), and checks it
// is a folder of this user's that only it can read.
Error makePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(msg::kCacheFolderUnusable, {path, std::strerror(errno)});
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return fail(msg::kCacheFolderUnusable, {path, std::strerror(errno)});
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(msg::kCacheFolderNotPrivate, {path});
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return fail(msg::kCacheFolderUnusable, {path, std::strerror(errno)});
  }
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    return fail(msg::kCacheFolderUnusable, {path, std::strerror(errno)});
  }
  return {};
}

}  // namespace

Result<std::string> cacheFolder() {
  std::string base;
  if (const char* xdg = absoluteVariable("XDG_CACHE_HOME")) {
    base = xdg;
    if (Error e = unusableBase("XDG_CACHE_HOME", base, false)) {
      return e;
    }
  } else if (const char* home = absoluteVariable("HOME")) {
    if (Error e = unusableBase("HOME", home, true)) {
      return e;
    }
    // Made private as the other folders; one that is there is left as it is.
    base = std::string(home) + "/.cache";
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(msg::kCacheFolderUnusable, {base, std::strerror(errno)});
    }
  } else {
    return fail(msg::kNoCacheBase);
  }
  const std::string folder = base + "/kivpak";
  if (Error e = makePrivateFolder(folder)) {
    return e;
  }
  return folder;
}

}  // namespace kivpak::mount
