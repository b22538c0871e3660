#include <sys/mman.h>

#include <cstdint>

#include "fs/table_pages.h"

namespace kivpak::decode {
namespace {

constexpr std::size_t kHugePage = 2 << 20;

}  // namespace

tablePages allocateTablePages(std::size_t size) {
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

void freeTablePages(const tablePages& pages) {
  if (pages.at != nullptr) {
    ::munmap(pages.at, pages.size);
  }
}

}  // namespace kivpak::decode
