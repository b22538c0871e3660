#pragma once
// A byte source that hands out its data in pieces of at most chunk bytes, so
// that decoders meet input boundaries everywhere.

#include <algorithm>
#include <span>
#include <string>

#include "support/byte_source.h"

namespace kivpak::fixture {

class chunkedSource final : public byteSource {
 public:
  chunkedSource(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  readResult read(std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), chunk_, data_.size() - at_});
    std::copy_n(data_.data() + at_, n, buffer.data());
    at_ += n;
    return {n, {}};
  }
  // The bytes not handed out yet.
  std::size_t undrawn() const { return data_.size() - at_; }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

}  // namespace kivpak::fixture
