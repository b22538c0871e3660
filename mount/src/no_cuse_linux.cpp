// Linked into a static kivpak only. The FUSE library's request table names
// the character-device (CUSE) handshake, whose code needs the library's
// command-line helper and through it its high-level layer, which loads
// modules at run time (dlopen, iconv): none of which a static program may
// use. kivpak serves FUSE sessions, which never accept that handshake (the
// library refuses it for them before any handler runs), so this stands in
// for the handler and none of that code links in.
#define FUSE_USE_VERSION 31
#include <fuse_lowlevel.h>

#include <cerrno>

extern "C" void cuse_lowlevel_init(fuse_req_t req, fuse_ino_t, const void*) {
  fuse_reply_err(req, ENOSYS);
}
