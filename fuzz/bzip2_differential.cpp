// bzip2 block by block must end exactly as the sequential decoder does: the
// same bytes for sound data, the same failure for damaged data. Input: one
// byte for the threads (2 to 5), two for the output buffer size, then the
// compressed data.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "decoding/bzip2_blocks.h"
#include "decoding/decoder.h"

namespace {

class memorySource final : public kivpak::byteSource {
 public:
  explicit memorySource(std::string_view data) : data_(data) {}
  kivpak::readResult read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), data_.size());
    std::copy_n(data_.data(), n, buffer.data());
    data_.remove_prefix(n);
    return {n, {}};
  }

 private:
  std::string_view data_;
};

// Enough to pass many blocks, not so much that a small bomb stalls the run.
constexpr std::size_t kOutputLimit = 32 << 20;

struct outcome {
  std::string data;
  std::string error;
};

outcome drain(kivpak::Result<std::unique_ptr<kivpak::decode::decoder>> opened,
              std::size_t outSize) {
  outcome o;
  if (!opened.ok()) {
    o.error = opened.error().message();
    return o;
  }
  std::string buffer(outSize, '\0');
  while (o.data.size() < kOutputLimit) {
    const kivpak::readResult r = opened.value()->read(buffer);
    if (r.count > buffer.size()) {
      std::abort();
    }
    o.data.append(buffer.data(), r.count);
    if (r.error) {
      o.error = r.error.message();
      break;
    }
    if (r.count == 0) {
      break;
    }
  }
  o.data.resize(std::min(o.data.size(), kOutputLimit));
  if (kivpak::Error e = opened.value()->close(); e && o.error.empty()) {
    o.error = e.message();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const unsigned jobs = 2 + data[0] % 4;
  const std::size_t outSize = 1 + (data[1] | data[2] << 8);
  const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);

  memorySource one(input);
  const outcome expected = drain(kivpak::decode::openBzip2(one), outSize);
  memorySource blocks(input);
  const outcome got = drain(
      kivpak::decode::openBzip2Blocks(
          blocks, jobs,
          [input](std::uint64_t offset) {
            return kivpak::Result<std::unique_ptr<kivpak::byteSource>>(
                std::make_unique<memorySource>(input.substr(static_cast<std::size_t>(offset))));
          }),
      outSize);
  // Past the limit only the bytes decoded so far are compared.
  const bool cut = expected.data.size() == kOutputLimit || got.data.size() == kOutputLimit;
  // Sound data must come out the same. On damage, libbz2 drops what it
  // wrote in the call that found it, so the bytes before the failure depend
  // on how the reads fell: they must agree as far as both go and differ by
  // less than a buffer.
  const std::size_t common = std::min(got.data.size(), expected.data.size());
  const std::size_t spread = std::max(got.data.size(), expected.data.size()) - common;
  const bool bytesAgree =
      expected.error.empty()
          ? got.data == expected.data
          : got.data.compare(0, common, expected.data, 0, common) == 0 && spread < outSize;
  if (!bytesAgree || (!cut && got.error != expected.error)) {
    std::size_t same = 0;
    while (same < std::min(got.data.size(), expected.data.size()) &&
           got.data[same] == expected.data[same]) {
      ++same;
    }
    std::fprintf(stderr,
                 "bzip2_differential: sequential %zu bytes, \"%s\"; by blocks %zu bytes, \"%s\"; "
                 "the same for %zu bytes\n",
                 expected.data.size(), expected.error.c_str(), got.data.size(), got.error.c_str(),
                 same);
    std::abort();
  }
  return 0;
}
