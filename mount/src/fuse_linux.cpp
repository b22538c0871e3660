// The FUSE 3 binding: the view's tree and members as a read-only file
// system, served on several threads.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "messages.h"
#include "served.h"

namespace kivpak::mount {
namespace {

const servedBackup& served() {
  return *static_cast<const servedBackup*>(fuse_get_context()->private_data);
}

// One open member: its own cursor, so that a reader going on through a file
// continues where its last read ended.
struct openMember {
  std::mutex mu;
  seekCursor cursor;
};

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

int readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  const servedBackup& s = served();
  const viewNode* node = s.tree.find(path);
  if (node == nullptr) {
    return -ENOENT;
  }
  if (!node->folder) {
    return -ENOTDIR;
  }
  filler(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  filler(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& [name, child] : node->children) {
    struct stat st {};
    fillStat(s, s.tree.node(child), &st);
    if (filler(buffer, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
      break;
    }
  }
  return 0;
}

int open(const char* path, struct fuse_file_info* fi) {
  const servedBackup& s = served();
  const viewNode* node = s.tree.find(path);
  if (node == nullptr) {
    return -ENOENT;
  }
  if (node->folder) {
    return -EISDIR;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    return -EROFS;
  }
  auto* member = new (std::nothrow) openMember{
      {}, seekCursor(s.backup, s.info.entries[node->member], s.index(), node->member, s.windows())};
  if (member == nullptr) {
    return -ENOMEM;
  }
  fi->fh = reinterpret_cast<std::uint64_t>(member);
  return 0;
}

int read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  const servedBackup& s = served();
  if (offset < 0) {
    return -EINVAL;
  }
  // A backup changed in place would give other bytes: none are given.
  if (!s.unchanged()) {
    return -EIO;
  }
  auto* member = reinterpret_cast<openMember*>(fi->fh);
  const std::lock_guard lock(member->mu);
  const Result<std::size_t> got =
      member->cursor.read(static_cast<std::uint64_t>(offset), std::span(buffer, size));
  if (!got.ok()) {
    return -EIO;
  }
  return static_cast<int>(got.value());
}

int release(const char*, struct fuse_file_info* fi) {
  delete reinterpret_cast<openMember*>(fi->fh);
  return 0;
}

int statfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof(*st));
  st->f_bsize = 4096;
  st->f_namemax = 255;
  st->f_flag = ST_RDONLY;
  return 0;
}

void* init(struct fuse_conn_info*, struct fuse_config* config) {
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

Error serveView(const servedBackup& s, const std::string& mountPoint, bool foreground) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return fail(msg::kNoFuseDevice);
  }
  fuse_operations ops{};
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.read = read;
  ops.release = release;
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
  fuse_set_signal_handlers(session);
  const int served = fuse_loop_mt(f, 0);
  fuse_remove_signal_handlers(session);
  fuse_unmount(f);
  fuse_destroy(f);
  if (!foreground) {
    std::_Exit(served == 0 ? 0 : 1);
  }
  return {};
}

}  // namespace kivpak::mount
