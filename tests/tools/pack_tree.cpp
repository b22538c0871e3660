// Packs a folder into a Kivpak backup, for tests, benchmarks and the sample
// backup. Test-side only: the product never writes backups.
//
//   pack_tree FOLDER BACKUP [KIND]
//
// KIND compresses the members: zlib, gzip, deflate or bzip2; a root
// package.json naming it comes first unless the tree has its own. Without
// KIND the members are stored.

#include <filesystem>
#include <iostream>

#include "pack_tree.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: pack_tree FOLDER BACKUP [zlib|gzip|deflate|bzip2]\n";
    return 2;
  }
  const std::string kind = argc == 4 ? argv[3] : "";
  const bool ownMetadata = std::filesystem::exists(std::filesystem::path(argv[1]) / "package.json");
  kivpak::fixture::backupBuilder backup =
      kivpak::fixture::packTree(argv[1], kind, ownMetadata ? "" : kind);
  backup.endMarker();
  backup.writeTo(argv[2]);
  return 0;
}
