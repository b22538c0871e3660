// Runs a program as a Linux 3.10 kernel or a strict container would: every
// system call newer than Linux 3.10 fails, for the program and whatever it
// runs, with ENOSYS (the kernel has no such call) or EPERM (a container's
// filter refuses calls it does not know).
//
//   without_new_calls ENOSYS|EPERM PROGRAM [ARGUMENT...]

#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The first call that Linux 3.10 lacks (sched_setattr, from 3.14); the
// tables add calls at their ends only.
#if defined(__x86_64__)
constexpr int kFirstNewCall = 314;
#elif defined(__aarch64__)
constexpr int kFirstNewCall = 274;
#else
#error "the first system call newer than Linux 3.10 is not known for this architecture"
#endif
// Past every call any kernel has yet (x32's own numbers start above).
constexpr int kPastLastCall = 512;

}  // namespace

int main(int argc, char** argv) {
  const std::string_view code = argc >= 3 ? argv[1] : "";
  if (code != "ENOSYS" && code != "EPERM") {
    std::fprintf(stderr, "usage: without_new_calls ENOSYS|EPERM PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    std::fprintf(stderr, "without_new_calls: seccomp_init failed\n");
    return 2;
  }
  // As root, setuid helpers (fusermount3) keep working as they do without
  // the filter: a filter installed with the right to do so needs no
  // no_new_privs.
  if (::geteuid() == 0) {
    (void)seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 0);
  }
  const std::uint32_t action = SCMP_ACT_ERRNO(code == "ENOSYS" ? ENOSYS : EPERM);
  for (int call = kFirstNewCall; call < kPastLastCall; ++call) {
    if (const int rc = seccomp_rule_add(filter, action, call, 0); rc != 0) {
      std::fprintf(stderr, "without_new_calls: call %d: %s\n", call, std::strerror(-rc));
      return 2;
    }
  }
  if (const int rc = seccomp_load(filter); rc != 0) {
    std::fprintf(stderr, "without_new_calls: seccomp_load: %s\n", std::strerror(-rc));
    return 2;
  }
  seccomp_release(filter);
  ::execvp(argv[2], argv + 2);
  std::fprintf(stderr, "without_new_calls: %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
