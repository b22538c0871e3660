// The FUSE 3 binding: the view's tree and members as a read-only file
// system, served on several threads.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "messages.h"
#include "served.h"

namespace kivpak::mount {
namespace {

const servedBackup& served() {
  return *static_cast<const servedBackup*>(fuse_get_context()->private_data);
}

void fillStat(const servedBackup& s, const viewNode& node, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  if (node.folder) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return;
  }
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(s.index().members[node.member].decodedSize);
  st->st_blocks = (st->st_size + 511) / 512;
  st->st_mtim.tv_sec = static_cast<time_t>(node.mtime);
  st->st_ctim = st->st_mtim;
  st->st_atim = st->st_mtim;
}

int getattr(const char* path, struct stat* st, struct fuse_file_info*) {
  const viewNode* node = served().tree.find(path);
  if (node == nullptr) {
    return -ENOENT;
  }
  fillStat(served(), *node, st);
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset,
            struct fuse_file_info*, enum fuse_readdir_flags flags) {
  const servedBackup& s = served();
  const viewNode* node = s.tree.find(path);
  if (node == nullptr) {
    return -ENOENT;
  }
  if (!node->folder) {
    return -ENOTDIR;
  }
  // Entries by their place (1 and 2: "." and ".."), so that the library hands
  // each batch to the kernel as it is filled, with the attributes where the
  // kernel takes them: a walk of the tree then needs no lookup for each name.
  const auto plus =
      static_cast<fuse_fill_dir_flags>((flags & FUSE_READDIR_PLUS) != 0 ? FUSE_FILL_DIR_PLUS : 0);
  off_t place = 0;
  for (const char* dot : {".", ".."}) {
    if (++place > offset) {
      struct stat st {};
      st.st_mode = S_IFDIR;
      if (filler(buffer, dot, &st, place, static_cast<fuse_fill_dir_flags>(0)) != 0) {
        return 0;
      }
    }
  }
  for (const auto& [name, child] : node->children) {
    if (++place <= offset) {
      continue;
    }
    struct stat st {};
    fillStat(s, s.tree.node(child), &st);
    if (filler(buffer, name.c_str(), &st, place, plus) != 0) {
      break;
    }
  }
  return 0;
}

// The kernel opens files without asking, where it can: a view has nothing
// to do at an open, and a walk of the tree saves a round trip for each file.
std::atomic<bool> opensAsked{true};

int open(const char* path, struct fuse_file_info* fi) {
  const viewNode* node = served().tree.find(path);
  if (node == nullptr) {
    return -ENOENT;
  }
  if (node->folder) {
    return -EISDIR;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    return -EROFS;
  }
  return opensAsked.load() ? 0 : -ENOSYS;
}

// A few members' cursors on each serving thread, the most recently used
// first: a reader going on through a file continues where the last read of
// it on this thread ended. Bounded whatever is open.
constexpr std::size_t kCursorsPerThread = 4;

struct threadCursor {
  std::size_t member = 0;
  std::unique_ptr<seekCursor> cursor;
};

seekCursor& cursorFor(const servedBackup& s, std::size_t member) {
  thread_local std::vector<threadCursor> cursors;
  for (std::size_t i = 0; i < cursors.size(); ++i) {
    if (cursors[i].member == member) {
      std::rotate(cursors.begin(), cursors.begin() + static_cast<std::ptrdiff_t>(i),
                  cursors.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return *cursors.front().cursor;
    }
  }
  if (cursors.size() == kCursorsPerThread) {
    cursors.pop_back();
  }
  cursors.insert(cursors.begin(), threadCursor{member, std::make_unique<seekCursor>(
                                                           s.backup, s.info.entries[member],
                                                           s.index(), member, s.windows())});
  return *cursors.front().cursor;
}

int read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info*) {
  const servedBackup& s = served();
  const viewNode* node = s.tree.find(path);
  if (node == nullptr || node->folder || offset < 0) {
    return node == nullptr ? -ENOENT : -EINVAL;
  }
  // A backup changed in place would give other bytes: none are given.
  if (!s.unchanged()) {
    return -EIO;
  }
  const Result<std::size_t> got =
      cursorFor(s, node->member).read(static_cast<std::uint64_t>(offset), std::span(buffer, size));
  if (!got.ok()) {
    return -EIO;
  }
  return static_cast<int>(got.value());
}

int statfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof(*st));
  st->f_bsize = 4096;
  st->f_namemax = 255;
  st->f_flag = ST_RDONLY;
  return 0;
}

void* init(struct fuse_conn_info* connection, struct fuse_config* config) {
  opensAsked = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) == 0;
  // Every listing with the entries' attributes, not only where the kernel
  // guesses that they will be looked up.
  connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  // Larger reads ahead: fewer round trips through a large member.
  connection->max_readahead = std::max(connection->max_readahead, 1024u * 1024u);
  // Members never change under the view: the kernel may keep what it read.
  config->kernel_cache = 1;
  config->entry_timeout = 60;
  config->attr_timeout = 60;
  return fuse_get_context()->private_data;
}

// The mount helper stays, to unmount a view whose server died, with the
// descriptors it was started with: never the caller's standard streams,
// which a reader of a pipe would otherwise wait on for as long as the view
// lasts. Standard input, output and error are /dev/null while it starts.
class quietStreams {
 public:
  quietStreams() {
    const int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
      saved_[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (nul >= 0) {
        ::dup2(nul, fd);
      }
    }
    if (nul >= 0) {
      ::close(nul);
    }
  }
  ~quietStreams() {
    for (int fd = 0; fd < 3; ++fd) {
      if (saved_[fd] >= 0) {
        ::dup2(saved_[fd], fd);
        ::close(saved_[fd]);
      }
    }
  }
  quietStreams(const quietStreams&) = delete;
  quietStreams& operator=(const quietStreams&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
};

struct fuseArgs {
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  ~fuseArgs() { fuse_opt_free_args(&args); }
};

}  // namespace

Error fuseAvailable() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return fail(msg::kNoFuseDevice);
  }
  return {};
}

Error serveView(const servedBackup& s, const std::string& mountPoint, bool foreground,
                std::stop_token cancel) {
  if (Error e = fuseAvailable()) {
    return e;
  }
  fuse_operations ops{};
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.read = read;
  ops.statfs = statfs;
  ops.init = init;
  fuseArgs args;
  for (const char* arg :
       {"kivpak", "-o", "ro,auto_unmount,default_permissions,fsname=kivpak,subtype=kivpak"}) {
    fuse_opt_add_arg(&args.args, arg);
  }
  fuse* f = fuse_new(&args.args, &ops, sizeof(ops), const_cast<servedBackup*>(&s));
  if (f == nullptr) {
    return fail(msg::kMountFailed, {mountPoint});
  }
  int mounted = 0;
  {
    const quietStreams quiet;
    mounted = fuse_mount(f, mountPoint.c_str());
  }
  if (mounted != 0) {
    fuse_destroy(f);
    return fail(msg::kMountFailed, {mountPoint});
  }
  // In the background the starting process ends here, exit status 0, once
  // the serving one is on its way.
  if (fuse_daemonize(foreground ? 1 : 0) != 0) {
    fuse_unmount(f);
    fuse_destroy(f);
    return fail(msg::kMountFailed, {mountPoint});
  }
  fuse_session* session = fuse_get_session(f);
  // In the foreground the command's own watch of Ctrl-C cancels: the view is
  // then unmounted, which ends the loop. The process in the background has
  // no such watch, and its signals blocked: the library's handlers end it.
  std::optional<std::stop_callback<std::function<void()>>> onCancel;
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&signals, signal);
  }
  if (foreground) {
    onCancel.emplace(cancel, std::function<void()>([f, &mountPoint] {
                       fuse_exit(f);
                       (void)runUnmountHelper(mountPoint, true);
                     }));
  } else {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      ::signal(signal, SIG_DFL);
    }
    fuse_set_signal_handlers(session);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
  const int served = fuse_loop_mt(f, 0);
  onCancel.reset();
  if (!foreground) {
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    fuse_remove_signal_handlers(session);
  }
  fuse_unmount(f);
  fuse_destroy(f);
  if (!foreground) {
    std::_Exit(served == 0 ? 0 : 1);
  }
  return {};
}

}  // namespace kivpak::mount
