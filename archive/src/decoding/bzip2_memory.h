#pragma once
// Memory for libbz2's decoder. The table of a block's symbols, which the
// library asks for once per stream, is kept for the thread's next stream
// instead of being handed back and faulted in again; undoing the block sort
// reads it all over in no order, so it lives on table pages (table_pages.h).

#include <bzlib.h>

#include <cstddef>

#include "fs/table_pages.h"

namespace kivpak::decode {

// Allocations for one bz_stream at a time: set up a stream with use(), end it
// before this object goes. Takes the table kept by the thread it is made on;
// gives its table to the thread it ends on.
class bzip2Memory {
 public:
  bzip2Memory();
  bzip2Memory(const bzip2Memory&) = delete;
  bzip2Memory& operator=(const bzip2Memory&) = delete;
  ~bzip2Memory();

  // Has s allocate from here; call before the library's init.
  void use(bz_stream& s);

 private:
  static void* allocate(void* self, int items, int size);
  static void release(void* self, void* at);

  tablePages table_;
  bool lent_ = false;
};

}  // namespace kivpak::decode
