#include "decode/bzip2_memory.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace kivpak::decode {
namespace {

// The library's other allocations are tens of kilobytes; its table is at
// least 400 kB (level 1, 4 bytes a symbol).
constexpr std::size_t kTableAtLeast = 256 << 10;

#ifdef __linux__
constexpr std::size_t kHugePage = 2 << 20;

bzip2Memory::table makeTable(std::size_t size) {
  const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  // Mapped with a huge page's worth to spare, then trimmed to start on one.
  void* const mapped = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return {};
  }
  auto* const raw = static_cast<char*>(mapped);
  const std::size_t head =
      (kHugePage - reinterpret_cast<std::uintptr_t>(raw) % kHugePage) % kHugePage;
  if (head > 0) {
    ::munmap(raw, head);
  }
  ::munmap(raw + head + rounded, kHugePage - head);
  (void)::madvise(raw + head, rounded, MADV_HUGEPAGE);  // a hint: small pages work too
  return {raw + head, rounded};
}

void freeTable(const bzip2Memory::table& t) {
  if (t.at != nullptr) {
    ::munmap(t.at, t.size);
  }
}
#else
bzip2Memory::table makeTable(std::size_t size) {
  void* const at = std::malloc(size);
  return at == nullptr ? bzip2Memory::table{} : bzip2Memory::table{at, size};
}

void freeTable(const bzip2Memory::table& t) {
  std::free(t.at);
}
#endif

// The table a thread keeps between streams, freed when the thread ends.
struct keptTable {
  bzip2Memory::table t;
  keptTable() = default;
  keptTable(const keptTable&) = delete;
  keptTable& operator=(const keptTable&) = delete;
  ~keptTable() { freeTable(t); }
};
thread_local keptTable kept;

}  // namespace

bzip2Memory::bzip2Memory() : table_(std::exchange(kept.t, {})) {}

bzip2Memory::~bzip2Memory() {
  freeTable(std::exchange(kept.t, {}));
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
    freeTable(std::exchange(m.table_, {}));
    m.table_ = makeTable(want);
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
