#pragma once
// The mount's server going to the background, without the FUSE library's
// helper: that one links the library's high-level layer, which loads modules
// at run time and so cannot be in a static kivpak.

namespace kivpak::mount {

// In the background (foreground false) the starting process exits with
// status 0 once the serving process, its child, has left the terminal: its
// own session, standard streams on /dev/null. Either way the server's folder
// becomes "/", so that it keeps no file system busy. False, with nothing
// changed, where no child could be made.
bool serveFromBackground(bool foreground);

}  // namespace kivpak::mount
