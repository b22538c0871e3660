// The FUSE 3 binding: the view's tree and members as a read-only file
// system, served on several threads. The low-level interface: a node's
// number is its place in the view's tree, which never changes while served,
// and members read ahead are handed to the kernel by those numbers.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "archive/threads.h"
#include "background.h"
#include "connection.h"
#include "cursor_pool.h"
#include "messages.h"
#include "mount_failure.h"
#include "served.h"

namespace kivpak::mount {
namespace {

// Members never change under the view: the kernel may keep names,
// attributes and contents as long as it likes.
constexpr double kKeep = 60;

// A member's cursor through its seek points, as the pool uses it.
class seekMemberCursor final : public memberCursor {
 public:
  template <typename... Args>
  explicit seekMemberCursor(Args&&... args) : cursor_(std::forward<Args>(args)...) {}
  Result<std::size_t> read(std::uint64_t offset, std::span<char> buffer) override {
    return cursor_.read(offset, buffer);
  }

 private:
  seekCursor cursor_;
};

// What the handlers serve from: the backup, and the members read ahead.
struct serving {
  serving(const servedBackup& s, fuse_session* se, unsigned jobs)
      : backup(s),
        session(se),
        nodeOf(s.info.entries.size()),
        cursors(
            [&s](std::size_t m) {
              return std::make_unique<seekMemberCursor>(s.backup, s.info.entries[m], s.index(), m,
                                                        s.windows(), &s.trust->points);
            },
            jobs > 1 ? 1 : 0),
        ahead(
            walkOf(s), [&s](std::size_t m) { return decodeWhole(s, m); },
            [this](std::size_t m, std::span<const char> bytes) { return deliver(m, bytes); },
            jobs) {
    for (std::size_t folder = 0; folder < s.tree.size(); ++folder) {
      firstEntry[folder] = entries.size();
      std::size_t place = 0;
      for (const auto& [name, child] : s.tree.node(folder).children) {
        folderOf[child] = {folder, place++};
        entries.emplace_back(&name, child);
        if (!s.tree.node(child).folder) {
          nodeOf[s.tree.node(child).member] = child;
        }
      }
    }
  }

  // Puts a member's bytes in the kernel's cache of its file, which it has
  // only where it has seen the file's name. A hand-over can come well after
  // the decoding, and the kernel serves what it took without asking: the
  // backup is looked at again first.
  bool deliver(std::size_t member, std::span<const char> bytes) const {
    if (!backup.unchanged()) {
      return false;
    }
    // One buffer in memory, as the library's initialiser (a C99 compound
    // literal, which C++ has not) makes it.
    fuse_bufvec data{};
    data.count = 1;
    data.buf[0].size = bytes.size();
    data.buf[0].mem = const_cast<char*>(bytes.data());
    data.buf[0].fd = -1;
    return fuse_lowlevel_notify_store(session, nodeOf[member] + 1, 0, &data,
                                      static_cast<fuse_buf_copy_flags>(0)) == 0;
  }

  const servedBackup& backup;
  fuse_session* session;
  std::vector<std::size_t> nodeOf;  // by member, where shown
  // By node: its folder, and its place among the folder's entries.
  std::vector<std::pair<std::size_t, std::size_t>> folderOf =
      std::vector<std::pair<std::size_t, std::size_t>>(backup.tree.size());
  // Every folder's entries (name, node) in the order listed, one folder
  // after another, a folder's from firstEntry[folder]: a listing goes on
  // from any place at once, however large the folder.
  std::vector<std::pair<const std::string*, std::size_t>> entries;
  std::vector<std::size_t> firstEntry = std::vector<std::size_t>(backup.tree.size());
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  bool opensAsked = true;     // the kernel opens files without asking, where false
  bool foldersOpened = true;  // and folders
  cursorPool cursors;
  readAhead ahead;  // last: its threads use the rest
};

serving& state(fuse_req_t req) {
  return static_cast<std::optional<serving>*>(fuse_req_userdata(req))->value();
}

// The node numbered ino (the root is 1), or nullptr.
const viewNode* nodeAt(const serving& s, fuse_ino_t ino) {
  const viewTree& tree = s.backup.tree;
  return ino >= 1 && ino <= tree.size() ? &tree.node(ino - 1) : nullptr;
}

void fillStat(const serving& s, std::size_t node, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  const viewNode& n = s.backup.tree.node(node);
  st->st_ino = node + 1;
  st->st_uid = s.uid;
  st->st_gid = s.gid;
  st->st_mtim.tv_sec = static_cast<time_t>(n.mtime);
  st->st_ctim = st->st_mtim;
  st->st_atim = st->st_mtim;
  if (n.folder) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return;
  }
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(s.backup.index().members[n.member].decodedSize);
  st->st_blocks = (st->st_size + 511) / 512;
}

fuse_entry_param entryOf(const serving& s, std::size_t node) {
  fuse_entry_param e{};
  e.ino = node + 1;
  e.attr_timeout = kKeep;
  e.entry_timeout = kKeep;
  fillStat(s, node, &e.attr);
  return e;
}

void lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const serving& s = state(req);
  const viewNode* folder = nodeAt(s, parent);
  if (folder == nullptr || !folder->folder) {
    fuse_reply_err(req, folder == nullptr ? ENOENT : ENOTDIR);
    return;
  }
  const auto found = folder->children.find(std::string_view(name));
  if (found == folder->children.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const fuse_entry_param e = entryOf(s, found->second);
  fuse_reply_entry(req, &e);
}

void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  const serving& s = state(req);
  if (nodeAt(s, ino) == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st {};
  fillStat(s, ino - 1, &st);
  fuse_reply_attr(req, &st, kKeep);
}

void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const serving& s = state(req);
  const viewNode* node = nodeAt(s, ino);
  if (node == nullptr || !node->folder) {
    fuse_reply_err(req, node == nullptr ? ENOENT : ENOTDIR);
    return;
  }
  // A folder has nothing to do at an open: where the kernel can go without
  // asking, this says so, and it stops asking.
  if (!s.foldersOpened) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

// Entries by their place (1 and 2: "." and ".."), as many as fit in size,
// with their attributes and numbers where plus: a walk of the tree then
// needs no lookup for each name.
void listFolder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
  serving& s = state(req);
  const viewNode* node = nodeAt(s, ino);
  if (node == nullptr || !node->folder) {
    fuse_reply_err(req, node == nullptr ? ENOENT : ENOTDIR);
    return;
  }
  std::vector<char> buffer(size);
  std::size_t used = 0;
  off_t place = 0;
  const auto add = [&](const char* name, const fuse_entry_param& e) {
    char* at = buffer.data() + used;
    const std::size_t room = size - used;
    const std::size_t need = plus ? fuse_add_direntry_plus(req, at, room, name, &e, place)
                                  : fuse_add_direntry(req, at, room, name, &e.attr, place);
    if (need > room) {
      return false;
    }
    used += need;
    return true;
  };
  for (const char* dot : {".", ".."}) {
    if (++place > offset) {
      // No number: the kernel makes nothing of these entries but their names.
      fuse_entry_param e{};
      e.attr.st_ino = ino;
      e.attr.st_mode = S_IFDIR;
      if (!add(dot, e)) {
        fuse_reply_buf(req, buffer.data(), used);
        return;
      }
    }
  }
  const std::size_t first = s.firstEntry[ino - 1];
  for (auto k = static_cast<std::size_t>(std::max<off_t>(offset - place, 0));
       k < node->children.size(); ++k) {
    place = static_cast<off_t>(k) + 3;
    const auto& [name, child] = s.entries[first + k];
    if (!add(name->c_str(), entryOf(s, child))) {
      break;
    }
  }
  // The kernel asks for entries after offset once it has taken those before
  // it, with their numbers: it now has their files.
  if (plus && offset > 2) {
    const std::size_t folder = ino - 1;
    const auto listed = static_cast<std::size_t>(offset - 2);
    s.ahead.seen([&s, folder, listed](std::size_t member) {
      const auto [in, at] = s.folderOf[s.nodeOf[member]];
      return in == folder && at < listed;
    });
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  listFolder(req, ino, size, offset, false);
}

void readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  listFolder(req, ino, size, offset, true);
}

void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const serving& s = state(req);
  const viewNode* node = nodeAt(s, ino);
  if (node == nullptr || node->folder) {
    fuse_reply_err(req, node == nullptr ? ENOENT : EISDIR);
    return;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  // A file has nothing to do at an open either, and a walk of the tree
  // saves a round trip for each file where the kernel goes without asking.
  if (!s.opensAsked) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

// A read's bytes, sent from where they are.
void replyBytes(fuse_req_t req, const keptSlice& bytes) {
  if (bytes.parts.size() == 1) {
    fuse_reply_buf(req, bytes.parts[0].bytes.data(), bytes.parts[0].bytes.size());
    return;
  }
  // A read across pieces: a few at most.
  std::vector<iovec> parts;
  for (const keptSlice::part& p : bytes.parts) {
    parts.push_back({const_cast<char*>(p.bytes.data()), p.bytes.size()});
  }
  fuse_reply_iov(req, parts.data(), static_cast<int>(parts.size()));
}

void read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  serving& s = state(req);
  const viewNode* node = nodeAt(s, ino);
  if (node == nullptr || node->folder || offset < 0) {
    fuse_reply_err(req, node == nullptr ? ENOENT : node->folder ? EISDIR : EINVAL);
    return;
  }
  thread_local std::vector<char> buffer;
  if (buffer.size() < size) {
    buffer.resize(size);
  }
  const auto at = static_cast<std::uint64_t>(offset);
  if (at == 0) {
    s.ahead.reading(node->member);
  }
  if (checkMember(s.backup, node->member)) {
    dropFalseIndex(s.backup);
    fuse_reply_err(req, EIO);
    return;
  }
  // Where a cursor kept them, the bytes are sent from there.
  keptSlice bytes;
  if (const std::optional<std::size_t> got =
          s.ahead.read(node->member, at, {buffer.data(), size})) {
    bytes.parts.push_back({nullptr, {buffer.data(), *got}});
  } else {
    Result<keptSlice> decoded = s.cursors.share(node->member, at, {buffer.data(), size});
    dropFalseIndex(s.backup);
    if (!decoded.ok()) {
      fuse_reply_err(req, EIO);
      return;
    }
    bytes = std::move(decoded).value();
  }
  // A backup changed in place gives other bytes: none are given. Looked at
  // once they were read, so that they were read before any change.
  if (!s.backup.unchanged()) {
    fuse_reply_err(req, EIO);
    return;
  }
  replyBytes(req, bytes);
}

void statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  st.f_bsize = 4096;
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

void init(void* userdata, fuse_conn_info* connection) {
  serving& s = static_cast<std::optional<serving>*>(userdata)->value();
  s.opensAsked = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) == 0;
  s.foldersOpened = (connection->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) == 0;
  // Every listing with the entries' attributes, not only where the kernel
  // guesses that they will be looked up.
  if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
    connection->want |= FUSE_CAP_READDIRPLUS;
  }
  connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  // Larger reads ahead: fewer round trips through a large member.
  connection->max_readahead = std::max(connection->max_readahead, 1024u * 1024u);
}

// The mount helper stays, to unmount a view whose server died, with the
// descriptors it was started with: never the caller's standard streams,
// which a reader of a pipe would otherwise wait on for as long as the view
// lasts. Standard input, output and error are /dev/null while it starts.
// Short of descriptors to keep them by, nothing is changed: error() says
// why, and the library, which needs more, is not asked.
class quietStreams {
 public:
  quietStreams() {
    const int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul < 0) {
      error_ = errno;
      return;
    }
    for (int fd = 0; fd < 3 && error_ == 0; ++fd) {
      saved_[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      // A stream that is closed has nothing to keep.
      if (saved_[fd] < 0 && errno != EBADF) {
        error_ = errno;
      }
    }
    if (error_ != 0) {
      restore(false);
    } else {
      for (int fd = 0; fd < 3; ++fd) {
        ::dup2(nul, fd);
      }
    }
    ::close(nul);
  }
  ~quietStreams() { restore(true); }
  quietStreams(const quietStreams&) = delete;
  quietStreams& operator=(const quietStreams&) = delete;

  int error() const { return error_; }

 private:
  void restore(bool streams) {
    for (int& saved : saved_) {
      if (saved >= 0) {
        if (streams) {
          ::dup2(saved, static_cast<int>(&saved - saved_));
        }
        ::close(saved);
        saved = -1;
      }
    }
  }

  int saved_[3] = {-1, -1, -1};
  int error_ = 0;
};

// Whether the system gives a thread now. The loop on several threads ends,
// and the view with it, where it cannot start one: under a process limit
// this one thread serves.
bool servingThreadsStart() {
  Result<std::thread> probe = tryStartThread([] {});
  if (!probe.ok()) {
    return false;
  }
  probe.value().join();
  return true;
}

// Whether the kernel still holds the session's connection: it reports an
// error on the device once it has ended it.
bool connectionUp(fuse_session* session) {
  pollfd device{fuse_session_fd(session), 0, 0};
  return !(::poll(&device, 1, 0) > 0 && (device.revents & POLLERR) != 0);
}

struct fuseArgs {
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  ~fuseArgs() { fuse_opt_free_args(&args); }
};

}  // namespace

Error fuseAvailable() {
  // Only where it is missing: a device this user cannot open is opened by
  // the setuid mount helper.
  struct stat device {};
  if (::stat("/dev/fuse", &device) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return fail(msg::kNoFuseDevice);
  }
  return {};
}

namespace {

// An end of the view under way from outside the loop (a signal, a cancel),
// which the loop's end waits for, a while at most: the unmount helper may
// itself be stuck.
class endingView {
 public:
  void started() { state_.store(kStarted); }
  void finished() { state_.store(kFinished); }
  void waitIfStarted() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state_.load() == kStarted && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static constexpr int kStarted = 1;
  static constexpr int kFinished = 2;
  std::atomic<int> state_{0};
};

}  // namespace

Error serveView(const servedBackup& s, const std::string& mountPoint, bool foreground,
                unsigned jobs, std::stop_token cancel) {
  if (Error e = fuseAvailable()) {
    return e;
  }
  fuse_lowlevel_ops ops{};
  ops.init = init;
  ops.lookup = lookup;
  ops.getattr = getattr;
  ops.opendir = opendir;
  ops.readdir = readdir;
  ops.readdirplus = readdirplus;
  ops.open = open;
  ops.read = read;
  ops.statfs = statfs;
  fuseArgs args;
  for (const char* arg :
       {"kivpak", "-o", "ro,auto_unmount,default_permissions,fsname=kivpak,subtype=kivpak"}) {
    fuse_opt_add_arg(&args.args, arg);
  }
  // Made once the server is the process that stays (below), with its
  // threads: a process going to the background leaves its threads behind.
  std::optional<serving> state;
  fuse_session* session = fuse_session_new(&args.args, &ops, sizeof(ops), &state);
  if (session == nullptr) {
    return fail(msg::kMountFailed, {mountPoint});
  }
  Error refused;
  {
    // Why it failed is found with the streams still kept: the descriptors
    // that keep them count against a limit as they did for the library.
    const quietStreams quiet;
    if (quiet.error() != 0) {
      refused = fail(msg::kMountFailedBecause, {mountPoint, std::strerror(quiet.error())});
    } else if (fuse_session_mount(session, mountPoint.c_str()) != 0) {
      refused = whyNotMounted(mountPoint);
    }
  }
  if (refused) {
    fuse_session_destroy(session);
    return refused;
  }
  // In the background the starting process ends here, exit status 0, once
  // the serving one is on its way.
  if (!serveFromBackground(foreground)) {
    const int error = errno;
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    return fail(msg::kMountFailedBecause, {mountPoint, std::strerror(error)});
  }
  // Its number, for ending it from outside the loop: the view just mounted
  // is the last at its mount point.
  const std::optional<unsigned> connection = viewConnection(mountPoint);
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&signals, signal);
  }
  // In the background, its threads start with the signals blocked: they are
  // the watcher's, below. In the foreground they are the command's.
  if (!foreground) {
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  }
  // Threads ahead beyond the processors decode nothing sooner, and they
  // last as long as the view, counted against the user's process limit
  // (which the unmount helper needs room in).
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  state.emplace(s, session, std::min(jobs, processors));
  // The view is ended from outside the loop, which goes on answering until
  // the kernel has ended the connection: ending the loop first would leave
  // pending reads unanswered, and a hand-over to the kernel waiting for one
  // of them for ever. In the foreground the command's own watch of Ctrl-C
  // cancels; in the background a thread waits for the signals.
  std::optional<std::stop_callback<std::function<void()>>> onCancel;
  bool libraryHandlers = false;
  // The loop ends as soon as the connection is aborted, while the view is
  // still being detached: the process waits for that before it ends, so that
  // whoever sees it gone finds the view gone too.
  const auto ending = std::make_shared<endingView>();
  if (foreground) {
    onCancel.emplace(cancel, std::function<void()>([connection, &mountPoint, ending] {
                       ending->started();
                       (void)endViewNow(connection, mountPoint);
                       ending->finished();
                     }));
  } else if (Result<std::thread> watcher =
                 tryStartThread([signals, connection, mountPoint, ending] {
                   for (int received = 0;;) {
                     if (sigwait(&signals, &received) == 0) {
                       ending->started();
                       (void)endViewNow(connection, mountPoint);
                       ending->finished();
                     }
                   }
                 });
             watcher.ok()) {
    watcher.value().detach();  // the process ends with std::_Exit, below
  } else {
    // No thread to spare: the library's handlers end the loop at once.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      ::signal(signal, SIG_DFL);
    }
    fuse_set_signal_handlers(session);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    libraryHandlers = true;
  }
  const int served =
      servingThreadsStart() ? fuse_session_loop_mt(session, 0) : fuse_session_loop(session);
  ending->waitIfStarted();
  onCancel.reset();
  if (libraryHandlers) {
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    fuse_remove_signal_handlers(session);
  }
  // A loop that ended on its own (an error, or the library's handlers)
  // leaves the connection up: it is aborted, so that no hand-over to the
  // kernel waits for a read nobody will answer, and the threads reading
  // ahead can end.
  if (connectionUp(session) && connection) {
    (void)abortConnection(*connection, mountPoint);
  }
  state.reset();
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  if (!foreground) {
    std::_Exit(served == 0 ? 0 : 1);
  }
  return {};
}

}  // namespace kivpak::mount
