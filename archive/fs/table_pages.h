#pragma once
// Memory for a large table that is read all over in no order. On Linux it
// sits on huge pages, where page walks would otherwise take a good share of
// the time; elsewhere it comes from the heap.

#include <cstddef>

namespace kivpak::decode {

struct tablePages {
  void* at = nullptr;
  std::size_t size = 0;
};

// At least size bytes, or at null when there is no memory.
tablePages allocateTablePages(std::size_t size);

// Gives back what allocateTablePages returned; nothing for a null one.
void freeTablePages(const tablePages& pages);

}  // namespace kivpak::decode
