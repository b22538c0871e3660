/*
 * Holds the text templates that the mount's code passes to fail() or fill(), with the values
 * listed beside them in the order of their placeholders. A caller matches the values by position
 * alone, so rewording a message must keep the number and order of its placeholders.
 */
#pragma once
// Every message of the mount, in one place. "%s" and "%w" are filled by
// fill() (archive/error.h).

#include <string_view>

namespace kivpak::mount::msg {

inline constexpr std::string_view kFileWhereFolderGoes =
    "Error extracting %s: %s is a file, not a folder";
inline constexpr std::string_view kFolderWhereFileGoes =
    "Error extracting %s: a folder of that name holds other members";
inline constexpr std::string_view kNoFuseDevice =
    "cannot mount: /dev/fuse is missing (load the fuse module, or give a container the device)";
// The last resort of whyNotMounted, given once descriptors, helper and device have all been tried
// without an error.
inline constexpr std::string_view kMountFailed = "cannot mount at %s (FUSE refused it)";
// Takes the mount point first, then the system's reason, as when no descriptors are left.
inline constexpr std::string_view kMountFailedBecause = "cannot mount at %s: %s";
// Chosen when starting the helper fails with ENOENT; another start error gives kCannotStartHelper.
inline constexpr std::string_view kNoFuseHelper =
    "cannot mount at %s: fusermount3 is missing (install the fuse3 package)";
inline constexpr std::string_view kCannotStartHelper = "cannot start FUSE's helper: %s";
inline constexpr std::string_view kCannotOpenFuse = "cannot open /dev/fuse: %s";
inline constexpr std::string_view kAlreadyAMountPoint = "%s is already a mount point";
inline constexpr std::string_view kInsideAView = "%s is inside a mounted backup";
// Also given when stat fails on the mount point, as for a path that does not exist.
inline constexpr std::string_view kNotAFolder = "%s: not a folder";
// Given when the path and the held file differ in device or inode, or when either identity cannot
// be had.
inline constexpr std::string_view kReplacedWhileOpened =
    "%s was replaced while it was being opened; try again";
inline constexpr std::string_view kChangedSinceIndexed =
    "the backup no longer decodes as it did when it was indexed";
inline constexpr std::string_view kFalseIndex =
    "the cached index does not agree with the backup; it is rebuilt at the next mount";
inline constexpr std::string_view kBusy =
    "%s: busy; close what uses it first, or end it anyway with kivpak unmount --force";
inline constexpr std::string_view kNotMounted = "%s: no backup is mounted there";
inline constexpr std::string_view kUnmountFailed = "cannot unmount %s: %s";
inline constexpr std::string_view kCannotAbort =
    "cannot abort the connection of the view at %s: %s";
// A notice, not a failure: the mount goes on, with its index held in memory.
inline constexpr std::string_view kNoIndexCache = "no index cache: %s";
inline constexpr std::string_view kNoCacheBase =
    "neither XDG_CACHE_HOME nor HOME is an absolute path";
inline constexpr std::string_view kCacheBaseUnusable = "%s=%s: %s";
inline constexpr std::string_view kHomeOfAnotherUser = "HOME=%s belongs to another user";
inline constexpr std::string_view kCacheFolderUnusable = "%s: %s";
inline constexpr std::string_view kCacheFolderNotPrivate = "%s: not a folder of this user";
inline constexpr std::string_view kNoFuseControl =
    "the FUSE control file system is not mounted at /sys/fs/fuse/connections, and only root may "
    "mount it";

}  // namespace kivpak::mount::msg
