// Each decoder with varied input chunk and output buffer sizes. Input: one
// byte for the codec, two for the input chunk size, two for the output
// buffer size, then the compressed data.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "decoding/decoder.h"

namespace {

// Hands out the data in chunks of at most chunk bytes.
class chunkedSource final : public kivpak::byteSource {
 public:
  chunkedSource(std::string_view data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  kivpak::readResult read(std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), chunk_, data_.size()});
    std::copy_n(data_.data(), n, buffer.data());
    data_.remove_prefix(n);
    return {n, {}};
  }

 private:
  std::string_view data_;
  std::size_t chunk_;
};

// Enough output to pass every buffer boundary many times, not so much that a
// small bomb stalls the run.
constexpr std::size_t kOutputLimit = 64 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) {
    return 0;
  }
  const std::size_t chunk = 1 + (data[1] | data[2] << 8);
  const std::size_t outSize = 1 + (data[3] | data[4] << 8);
  chunkedSource source(std::string_view(reinterpret_cast<const char*>(data) + 5, size - 5), chunk);
  using opener = kivpak::Result<std::unique_ptr<kivpak::decode::decoder>> (*)(kivpak::byteSource&);
  const opener openers[] = {kivpak::decode::openZlib, kivpak::decode::openGzip,
                            kivpak::decode::openDeflate, kivpak::decode::openBzip2};
  auto opened = openers[data[0] % 4](source);
  if (!opened.ok()) {
    return 0;
  }
  kivpak::decode::decoder& decoder = *opened.value();
  std::vector<char> out(outSize);
  std::size_t total = 0;
  while (total < kOutputLimit) {
    const kivpak::readResult r = decoder.read(out);
    if (r.count > out.size()) {
      std::abort();
    }
    total += r.count;
    if (r.error || r.count == 0) {
      break;
    }
  }
  (void)decoder.unusedInput();
  (void)decoder.close();
  return 0;
}
