#pragma once
// Buffers of one size passed between threads and used again as they are: a
// buffer given back keeps its pages, so a block decoded into it later costs
// neither clearing nor page faults.

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kivpak::decode {

class bufferPool {
 public:
  explicit bufferPool(std::size_t size) : size_(size) {}

  std::size_t size() const { return size_; }

  // A buffer of size() bytes, its contents left as they were.
  std::unique_ptr<char[]> take() {
    {
      const std::lock_guard lock(mu_);
      if (!free_.empty()) {
        std::unique_ptr<char[]> buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
      }
    }
    return std::make_unique_for_overwrite<char[]>(size_);
  }

  // Keeps a buffer from take() for the next one; null is ignored.
  void give(std::unique_ptr<char[]> buffer) {
    if (buffer) {
      const std::lock_guard lock(mu_);
      free_.push_back(std::move(buffer));
    }
  }

 private:
  const std::size_t size_;
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

}  // namespace kivpak::decode
