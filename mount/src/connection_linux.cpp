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

struct tableLine {
  std::string point;  // unescaped
  bool view = false;  // a kivpak view
  unsigned minor = 0;
};

// Each line of this process's mount table, in the table's order; none when
// it cannot be opened (no descriptor to spare): what needs one fails later
// and says so.
template <typename F>
void forEachMount(F&& f) {
  std::ifstream table("/proc/self/mountinfo");
  if (!table.is_open()) {
    return;
  }
  for (std::string line; std::getline(table, line);) {
    // id parent major:minor root point options [optional fields] - type ...
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    const std::size_t dash = line.find(" - ");
    const std::size_t colon = device.find(':');
    if (dash == std::string::npos || colon == std::string::npos) {
      continue;
    }
    std::string type;
    std::istringstream(line.substr(dash + 3)) >> type;
    f(tableLine{unescaped(point),
                type.starts_with("fuse") && type.find("kivpak") != std::string::npos,
                static_cast<unsigned>(std::strtoul(device.c_str() + colon + 1, nullptr, 10))});
  }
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
  std::optional<unsigned> found;
  forEachMount([&](const tableLine& mount) {
    if (mount.view && mount.point == path) {
      found = mount.minor;
    }
  });
  return found;
}

Error refuseMountPoint(const std::string& mountPoint) {
  namespace stdfs = std::filesystem;
  // As written first, which needs no look at any folder: one inside a view
  // that no longer answers is refused without waiting on it.
  std::error_code ec;
  stdfs::path written = stdfs::absolute(mountPoint, ec).lexically_normal();
  if (!written.has_filename() && written.has_relative_path()) {
    written = written.parent_path();
  }
  // Resolved only where the path as written is in no view.
  for (const bool resolved : {false, true}) {
    const std::string path = resolved ? tablePath(mountPoint) : written.string();
    bool mounted = false;
    bool inView = false;
    forEachMount([&](const tableLine& mount) {
      mounted = mounted || mount.point == path;
      inView = inView || (mount.view && path.starts_with(mount.point) &&
                          (mount.point == "/" || path[mount.point.size()] == '/'));
    });
    if (mounted) {
      return fail(msg::kAlreadyAMountPoint, {mountPoint});
    }
    if (inView) {
      return fail(msg::kInsideAView, {mountPoint});
    }
  }
  return {};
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
