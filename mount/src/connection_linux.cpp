#include <fcntl.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "connection.h"
#include "messages.h"

namespace kivpak::mount {
namespace {

constexpr const char* kControl = "/sys/fs/fuse/connections";
constexpr long kControlMagic = 0x65735543;  // the control file system's

// A path as the mount table writes it: a space, tab, newline or backslash
// as a backslash and three octal digits.
std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                       std::string_view("0123").find(field[i + 1]) != std::string_view::npos;
    if (octal) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool controlMounted() {
  struct statfs st {};
  return ::statfs(kControl, &st) == 0 && st.f_type == kControlMagic;
}

}  // namespace

std::string tablePath(const std::string& mountPoint) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  stdfs::path path = stdfs::absolute(mountPoint, ec).lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) {
    path = path.parent_path();  // a trailing slash
  }
  if (!path.has_relative_path()) {
    return path.string();
  }
  const stdfs::path above = stdfs::canonical(path.parent_path(), ec);
  return ((ec ? path.parent_path() : above) / path.filename()).string();
}

std::optional<unsigned> viewConnection(const std::string& mountPoint) {
  const std::string path = tablePath(mountPoint);
  std::ifstream table("/proc/self/mountinfo");
  std::optional<unsigned> found;
  for (std::string line; std::getline(table, line);) {
    // id parent major:minor root point options [optional fields] - type ...
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    const std::size_t dash = line.find(" - ");
    const std::size_t colon = device.find(':');
    if (dash == std::string::npos || colon == std::string::npos || unescaped(point) != path) {
      continue;
    }
    std::string type;
    std::istringstream(line.substr(dash + 3)) >> type;
    if (type.starts_with("fuse") && type.find("kivpak") != std::string::npos) {
      found = static_cast<unsigned>(std::strtoul(device.c_str() + colon + 1, nullptr, 10));
    }
  }
  return found;
}

Error abortConnection(unsigned n, const std::string& mountPoint) {
  if (!controlMounted() &&
      ::mount("fusectl", kControl, "fusectl", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 &&
      !controlMounted()) {
    return fail(msg::kCannotAbort, {mountPoint, msg::kNoFuseControl});
  }
  const std::string file = std::string(kControl) + "/" + std::to_string(n) + "/abort";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? Error{} : fail(msg::kCannotAbort, {mountPoint, std::strerror(errno)});
  }
  const bool written = ::write(fd, "1", 1) == 1;
  const int error = errno;
  ::close(fd);
  if (!written) {
    return fail(msg::kCannotAbort, {mountPoint, std::strerror(error)});
  }
  return {};
}

}  // namespace kivpak::mount
