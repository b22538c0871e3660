/*
 * Takes the table from the plain heap, recording the size exactly as asked, without rounding.
 */
#include <cstdlib>

#include "fs/table_pages.h"

namespace kivpak::decode {

tablePages allocateTablePages(std::size_t size) {
  void* const at = std::malloc(size);
  return at == nullptr ? tablePages{} : tablePages{at, size};
}

void freeTablePages(const tablePages& pages) {
  std::free(pages.at);
}

}  // namespace kivpak::decode
