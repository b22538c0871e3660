/*
 * Scans the mount table line by line, comparing the second field of each with the path exactly as
 * given.
 */
#include "mount_table.h"

#include <fstream>

namespace kivpak::fixture {

bool mountedAt(const std::string& path) {
  std::ifstream table("/proc/self/mounts");
  std::string device, point, rest;
  while (table >> device >> point) {
    std::getline(table, rest);
    if (point == path) {
      return true;
    }
  }
  return false;
}

}  // namespace kivpak::fixture
