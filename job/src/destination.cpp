#include "job/destination.h"

#include "archive/text.h"

namespace kivpak {
namespace {

// Drops suffix from name when name ends with it, compared without regard to case.
void dropSuffix(std::string& name, std::string_view suffix) {
  if (name.size() >= suffix.size() &&
      text::equalFold(std::string_view(name).substr(name.size() - suffix.size()), suffix)) {
    name.resize(name.size() - suffix.size());
  }
}

}  // namespace

std::string proposedDestination(std::string_view backupPath, pathStyle style) {
  const std::string folder = parentPath(backupPath, style);
  std::string name = baseName(backupPath, style);
  dropSuffix(name, ".bin");
  dropSuffix(name, ".kivpak");
  return joinPath(folder, name + "-extracted", style);
}

}  // namespace kivpak
