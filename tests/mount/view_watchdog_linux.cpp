#include "view_watchdog_linux.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kivpak::fixture {
namespace {

constexpr const char* kConnections = "/sys/fs/fuse/connections";

// A path as the mount table writes it: space, tab, newline and backslash
// as three octal digits after a backslash.
std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::optional<unsigned> fuseConnectionAt(const std::string& mountPoint) {
  // The folder above is outside the view: it is resolved without asking it.
  namespace stdfs = std::filesystem;
  std::error_code ec;
  const stdfs::path point = stdfs::path(mountPoint);
  const std::string resolved =
      (stdfs::canonical(point.parent_path(), ec) / point.filename()).string();
  std::ifstream table("/proc/self/mountinfo");
  std::optional<unsigned> found;
  for (std::string line; std::getline(table, line);) {
    // id parent major:minor root point options [optional...] - type source ...
    std::istringstream fields(line);
    std::string id, parent, device, root, at;
    fields >> id >> parent >> device >> root >> at;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos || unescaped(at) != resolved) {
      continue;
    }
    std::istringstream after(line.substr(dash + 3));
    std::string type;
    after >> type;
    const std::size_t colon = device.find(':');
    if ((type == "fuse" || type.starts_with("fuse.")) && colon != std::string::npos) {
      found = static_cast<unsigned>(std::stoul(device.substr(colon + 1)));
    }
  }
  return found;
}

std::optional<std::string> abortFuseConnection(unsigned n) {
  const std::string folder = std::string(kConnections) + "/" + std::to_string(n);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 &&
      ::mount("fusectl", kConnections, "fusectl", 0, nullptr) != 0) {
    return std::string("cannot mount the FUSE control file system: ") + std::strerror(errno);
  }
  std::ofstream abort(folder + "/abort");
  abort << "1";
  abort.close();
  if (!abort) {
    return "cannot write " + folder + "/abort";
  }
  return std::nullopt;
}

viewWatchdog::viewWatchdog(std::string mountPoint, std::string waiting, std::chrono::seconds limit)
    : mountPoint_(std::move(mountPoint)),
      waiting_(std::move(waiting)),
      deadline_(std::chrono::steady_clock::now() + limit),
      thread_([this] { watch(); }) {}

viewWatchdog::~viewWatchdog() {
  (void)stop();
}

std::optional<std::string> viewWatchdog::stop() {
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  return fired_;
}

void viewWatchdog::watch() {
  std::unique_lock lock(mu_);
  if (stopped_.wait_until(lock, deadline_, [this] { return stopping_; })) {
    return;
  }
  std::string what = "the view at " + mountPoint_ + " hung: " + waiting_ + " never ended; ";
  const std::optional<unsigned> n = fuseConnectionAt(mountPoint_);
  if (!n) {
    fired_ = what + "no FUSE file system is mounted there to abort";
    return;
  }
  const std::optional<std::string> failed = abortFuseConnection(*n);
  fired_ = what + (failed ? "its connection could not be aborted: " + *failed
                          : "its connection " + std::to_string(*n) + " was aborted");
}

}  // namespace kivpak::fixture
