#include "decoding/bzip2_memory.h"

#include <cstdlib>
#include <utility>

#include "fs/table_pages.h"

namespace kivpak::decode {
namespace {

// The library's other allocations are tens of kilobytes; its table is at
// least 400 kB (level 1, 4 bytes a symbol).
constexpr std::size_t kTableAtLeast = 256 << 10;

// The table a thread keeps between streams, freed when the thread ends.
struct keptTable {
  tablePages t;
  keptTable() = default;
  keptTable(const keptTable&) = delete;
  keptTable& operator=(const keptTable&) = delete;
  ~keptTable() { freeTablePages(t); }
};
thread_local keptTable kept;

}  // namespace

bzip2Memory::bzip2Memory() : table_(std::exchange(kept.t, {})) {}

bzip2Memory::~bzip2Memory() {
  freeTablePages(std::exchange(kept.t, {}));
  kept.t = table_;
}

void bzip2Memory::use(bz_stream& s) {
  s.bzalloc = &bzip2Memory::allocate;
  s.bzfree = &bzip2Memory::release;
  s.opaque = this;
}

void* bzip2Memory::allocate(void* self, int items, int size) {
  auto& m = *static_cast<bzip2Memory*>(self);
  const std::size_t want = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
  if (want < kTableAtLeast || m.lent_) {
    return std::malloc(want);
  }
  if (m.table_.size < want) {
    freeTablePages(std::exchange(m.table_, {}));
    m.table_ = allocateTablePages(want);
    if (m.table_.at == nullptr) {
      return nullptr;
    }
  }
  m.lent_ = true;
  return m.table_.at;
}

void bzip2Memory::release(void* self, void* at) {
  auto& m = *static_cast<bzip2Memory*>(self);
  if (at != nullptr && at == m.table_.at) {
    m.lent_ = false;
    return;
  }
  std::free(at);
}

}  // namespace kivpak::decode
