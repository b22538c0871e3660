/*
 * Runs a child process with its output sent to files, and reads folder trees into maps that can be
 * compared. Both halves read through contentsOf: it fetches the child's two output files and the
 * bytes of regular files in a tree. Two stateOf results compare with ==, and differences words the
 * same comparison as text.
 */
#include "real_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kivpak::fixture {
namespace {

namespace fsys = std::filesystem;

std::string contentsOf(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

programRun runProgram(const std::vector<std::string>& argv, const fsys::path& scratch,
                      const std::vector<std::string>& env) {
  const fsys::path out = scratch / "stdout";
  const fsys::path err = scratch / "stderr";
  // args points into these strings, so the copy must outlive the exec and not be altered once the
  // pointers are taken.
  std::vector<std::string> own = argv;
  std::vector<char*> args;
  for (std::string& arg : own) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  // putenv keeps the pointer it is given, so the entries need storage that lasts until the exec.
  // Only the child calls it, which leaves the parent's environment alone.
  std::vector<std::string> added = env;
  const pid_t child = ::fork();
  if (child == 0) {
    for (std::string& entry : added) {
      ::putenv(entry.data());
    }
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait; only that error is tried again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The files are read after the child has ended, so they hold all it wrote. Status 127 can also
  // mean that execvp failed.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contentsOf(out), contentsOf(err)};
}

treeState stateOf(const fsys::path& root) {
  treeState tree;
  for (const auto& entry : fsys::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) {
      continue;
    }
    entryState state;
    state.kind = S_ISREG(st.st_mode)   ? 'f'
                 : S_ISDIR(st.st_mode) ? 'd'
                 : S_ISLNK(st.st_mode) ? 'l'
                                       : 'o';
    state.mode = st.st_mode & 07777;
    state.owner = st.st_uid;
    state.group = st.st_gid;
    // Folders and links keep mtime 0, so their times never make two trees differ.
    if (state.kind == 'f') {
      state.mtime = st.st_mtime;
      state.content = contentsOf(entry.path());
    } else if (state.kind == 'l') {
      state.content = fsys::read_symlink(entry.path()).string();
    }
    tree.emplace(entry.path().lexically_relative(root).generic_string(), state);
  }
  return tree;
}

std::string differences(const treeState& a, const treeState& b) {
  std::string text;
  int shown = 0;
  for (const auto& [path, state] : a) {
    const auto other = b.find(path);
    // shown rises only for a differing path, and both loops share the limit: three paths named
    // here leave two for the second loop.
    if ((other == b.end() || !(other->second == state)) && shown++ < 5) {
      text += (other == b.end() ? " only first: " : " differs: ") + path;
    }
  }
  for (const auto& [path, state] : b) {
    if (!a.contains(path) && shown++ < 5) {
      text += " only second: " + path;
    }
  }
  return text;
}

}  // namespace kivpak::fixture
