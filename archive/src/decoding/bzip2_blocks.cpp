#include "decoding/bzip2_blocks.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "archive/cancelled.h"
#include "archive/worker_pool.h"
#include "decoding/buffer_pool.h"
#include "decoding/bzip2_block.h"
#include "decoding/bzip2_marks.h"

namespace kivpak::decode {
namespace {

// Input is drawn from the source this much at a time.
constexpr std::size_t kReadChunk = 256 << 10;
// No encoder writes a block this long (900 kB at 17 bits a symbol is less):
// a range that grows past it goes to the sequential decoder.
constexpr std::uint64_t kMaxRangeBytes = 4 << 20;
// Decoded bytes kept for one block ahead. A block that decodes to more (long
// runs) is checked, then decoded again as it is read.
constexpr std::size_t kHeldLimit = 2 << 20;
// Ranges decoded ahead, per thread.
constexpr std::size_t kAheadPerJob = 2;
// Magics inside one block's data are rare (a chance of about one in 2^26 a
// block); a range joined this often is damage, which the sequential decoder
// reports.
constexpr int kMaxJoins = 16;

// One member at a time in the process decodes its blocks in parallel: the
// threads stay bounded however many members run at once.
std::atomic<bool> blockThreadsTaken{false};

struct rangeResult {
  blockVerdict verdict = blockVerdict::unsound;
  std::unique_ptr<char[]> data;  // from the decoder's pool, when sound
  std::size_t size = 0;
};

// Decodes a range into a buffer of the pool's, which goes back unless the
// block is sound.
rangeResult decodeRange(std::vector<unsigned char> stream, bufferPool& buffers) {
  rangeResult r;
  r.data = buffers.take();
  const blockResult b = decodeOneBlock(std::move(stream), {r.data.get(), buffers.size()});
  r.verdict = b.verdict;
  r.size = b.size;
  if (r.verdict != blockVerdict::sound) {
    buffers.give(std::move(r.data));
  }
  return r;
}

struct speculation {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  char level = 0;
  std::future<rangeResult> result;
  std::optional<rangeResult> known;  // taken from result early
};

// What the sequential decoder reads on taking over: the bytes already drawn
// from the member again, from a source of their own, then the member's own
// source as it stands (ended, failed, or with more to come).
class replaySource final : public byteSource {
 public:
  replaySource(std::unique_ptr<byteSource> again, std::uint64_t length, byteSource& rest,
               bool restEnded, Error restError)
      : again_(std::move(again)),
        length_(length),
        rest_(rest),
        restEnded_(restEnded),
        restError_(std::move(restError)) {}

  readResult read(std::span<char> buffer) override {
    if (length_ > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_));
      const readResult r = again_->read(buffer.first(want));
      length_ = r.count == 0 && !r.error ? 0 : length_ - r.count;
      if (r.count == 0 && !r.error) {
        restEnded_ = true;  // the data became shorter meanwhile: it ends here
      }
      return r;
    }
    if (restError_) {
      return {0, restError_};
    }
    if (restEnded_) {
      return {};
    }
    return rest_.read(buffer);
  }

 private:
  std::unique_ptr<byteSource> again_;
  std::uint64_t length_;
  byteSource& rest_;
  bool restEnded_;
  Error restError_;
};

class blockDecoder final : public decoder {
 public:
  blockDecoder(byteSource& input, unsigned jobs, reopenFunc reopen, std::stop_token stop)
      : input_(input),
        reopen_(std::move(reopen)),
        stop_(std::move(stop)),
        stopping_(std::make_shared<std::atomic<bool>>(false)),
        buffers_(std::make_shared<bufferPool>(kHeldLimit)) {
    pool_.emplace(jobs);
    // Ranges ahead for the threads the system gave.
    maxAhead_ = kAheadPerJob * pool_->size();
    maxBuffered_ = kMaxRangeBytes + maxAhead_ * (1 << 20);
  }
  blockDecoder(const blockDecoder&) = delete;
  blockDecoder& operator=(const blockDecoder&) = delete;
  ~blockDecoder() override {
    stopHelpers();
    blockThreadsTaken.store(false);
  }

  readResult read(std::span<char> buffer) override {
    std::size_t n = 0;
    while (n < buffer.size()) {
      if (heldAt_ < heldSize_) {
        const std::size_t take = std::min(buffer.size() - n, heldSize_ - heldAt_);
        std::copy_n(held_.get() + heldAt_, take, buffer.data() + n);
        heldAt_ += take;
        n += take;
        continue;
      }
      if (streaming_) {
        // Checked already: it ends soundly.
        const oneBlockReader::step s = streaming_->read(buffer.subspan(n));
        n += s.count;
        if (s.now != oneBlockReader::state::more) {
          streaming_.reset();
        }
        continue;
      }
      if (n > 0) {
        break;  // what is ready goes out before waiting for more
      }
      switch (phase_) {
        case phase::done:
          return {};
        case phase::sequential:
          return readSequentially(buffer);
        case phase::streamStart:
          startStream();
          break;
        case phase::block:
          nextBlock();
          break;
      }
    }
    return {n, {}};
  }

  // Whether the system gave any thread to decode on.
  bool hasThreads() const { return pool_->size() > 0; }

  std::size_t unusedInput() const override { return sequential_ ? sequential_->unusedInput() : 0; }

  Error close() override {
    stopHelpers();
    return sequential_ ? sequential_->close() : Error{};
  }

 private:
  enum class phase { streamStart, block, done, sequential };

  void stopHelpers() {
    stopping_->store(true);
    pool_.reset();
    ahead_.clear();
  }

  // Draws one chunk from the input and scans it; false once nothing came.
  bool readChunk() {
    if (inputEnded_ || inputError_) {
      return false;
    }
    const std::size_t old = buf_.size();
    buf_.resize(old + kReadChunk);
    const readResult r =
        input_.read(std::span<char>(reinterpret_cast<char*>(buf_.data() + old), kReadChunk));
    buf_.resize(old + r.count);
    readTo_ += r.count;
    fresh_.clear();
    scanner_.feed(std::span<const unsigned char>(buf_).subspan(old), fresh_);
    marks_.insert(marks_.end(), fresh_.begin(), fresh_.end());
    if (r.error) {
      inputError_ = r.error;
    } else if (r.count == 0) {
      inputEnded_ = true;
    }
    return r.count > 0;
  }

  bool fillTo(std::uint64_t bytes) {
    while (readTo_ < bytes) {
      if (!readChunk() && readTo_ < bytes) {
        return false;
      }
    }
    return true;
  }

  // The input read and scanned, from byte bufBase_ on.
  std::span<const unsigned char> scanned() const { return buf_; }
  std::uint64_t relative(std::uint64_t bit) const { return bit - bufBase_ * 8; }
  std::uint32_t bits(std::uint64_t bit, unsigned count) const {
    return bitsAt(buf_, relative(bit), count);
  }

  // Forgets the bytes and marks before byte from, which nothing needs again.
  void forgetBefore(std::uint64_t from) {
    while (!marks_.empty() && marks_.front().bit < from * 8) {
      marks_.pop_front();
    }
    const auto dead = static_cast<std::size_t>(from - bufBase_);
    // Moving the rest down costs little once the dead part is large.
    if (dead >= (1 << 20) || dead * 2 >= buf_.size()) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(dead));
      bufBase_ = from;
    }
  }

  // The first mark after bit, reading ahead as far as a block can go.
  std::optional<bzip2Mark> markAfter(std::uint64_t bit) {
    while (true) {
      const auto it =
          std::upper_bound(marks_.begin(), marks_.end(), bit,
                           [](std::uint64_t b, const bzip2Mark& m) { return b < m.bit; });
      if (it != marks_.end()) {
        return *it;
      }
      if (readTo_ * 8 > blockStart_ + (kMaxRangeBytes + 8) * 8 || !readChunk()) {
        return std::nullopt;
      }
    }
  }

  void startStream() {
    const std::uint64_t start = streamStart_;
    emittedInStream_ = 0;
    blockStart_ = start * 8;
    forgetBefore(start);
    if (start > 0 && !fillTo(start + 1) && !inputError_) {
      phase_ = phase::done;  // the data ends after a stream, as it may
      return;
    }
    // A header and the magic that must follow it.
    if (!fillTo(start + 10)) {
      return fallBack();
    }
    const std::uint64_t at = relative(start * 8) / 8;
    if (buf_[at] != 'B' || buf_[at + 1] != 'Z' || buf_[at + 2] != 'h' || buf_[at + 3] < '1' ||
        buf_[at + 3] > '9') {
      return fallBack();
    }
    level_ = static_cast<char>(buf_[at + 3]);
    combined_ = 0;
    const std::optional<bzip2Mark> first = markAfter(start * 8 + 31);
    if (!first || first->bit != start * 8 + 32) {
      return fallBack();
    }
    if (!first->streamEnd) {
      blockStart_ = first->bit;
      phase_ = phase::block;
      return;
    }
    // A stream without blocks: its CRC is zero.
    if (!fillTo(start + 14) || bits(first->bit + 48, 32) != 0) {
      return fallBack();
    }
    streamStart_ = start + 14;
  }

  void nextBlock() {
    const std::uint64_t first = blockStart_;
    forgetBefore(first / 8);
    dispatch();
    std::optional<bzip2Mark> end = markAfter(first);
    for (int joins = 0;; ++joins) {
      if (!end || end->bit - first > kMaxRangeBytes * 8 || joins > kMaxJoins ||
          (joins > 0 && stop_.stop_requested())) {
        return fallBack();
      }
      rangeResult r = resultFor(first, end->bit);
      if (r.verdict == blockVerdict::tooLarge) {
        if (const std::optional<std::uint64_t> size = checkLarge(first, end->bit)) {
          streaming_.emplace(
              oneBlockStream(scanned(), relative(first), relative(end->bit), level_));
          accept(first, *end, *size);
          return;
        }
      }
      if (r.verdict == blockVerdict::sound) {
        buffers_->give(std::exchange(held_, std::move(r.data)));
        heldSize_ = r.size;
        heldAt_ = 0;
        accept(first, *end, heldSize_);
        return;
      }
      // A block that ends where a sound one starts is damaged, not cut short
      // by a magic inside its data: no range joined to it would decode.
      if (startsSoundBlock(end->bit)) {
        return fallBack();
      }
      // A magic inside the block's data cut it short: take in the next range.
      end = markAfter(end->bit);
    }
  }

  // The decoded size of a range too large to keep, when it is sound.
  std::optional<std::uint64_t> checkLarge(std::uint64_t first, std::uint64_t end) {
    oneBlockReader reader(oneBlockStream(scanned(), relative(first), relative(end), level_));
    std::vector<char> scratch(1 << 16);
    std::uint64_t size = 0;
    while (true) {
      const oneBlockReader::step s = reader.read(scratch);
      size += s.count;
      if (s.now == oneBlockReader::state::sound) {
        return size;
      }
      if (s.now == oneBlockReader::state::unsound) {
        return std::nullopt;
      }
    }
  }

  // A sound block from first to end: its bytes go out, and the stream goes on
  // or ends there.
  void accept(std::uint64_t first, const bzip2Mark& end, std::uint64_t size) {
    const std::uint32_t crc = bits(first + 48, 32);
    combined_ = (combined_ << 1 | combined_ >> 31) ^ crc;
    emittedInStream_ += size;
    if (!end.streamEnd) {
      blockStart_ = end.bit;
      return;
    }
    if (!fillTo((end.bit + 80 + 7) / 8) || bits(end.bit + 48, 32) != combined_) {
      return fallBack();
    }
    streamStart_ = (end.bit + 80 + 7) / 8;
    phase_ = phase::streamStart;
  }

  // Whether the range decoded ahead from bit on is a sound block.
  bool startsSoundBlock(std::uint64_t bit) {
    for (speculation& s : ahead_) {
      if (s.first == bit && s.level == level_) {
        if (!s.known) {
          s.known = s.result.get();
        }
        return s.known->verdict == blockVerdict::sound;
      }
    }
    return false;
  }

  // The range's result decoded ahead, or decoded now.
  rangeResult resultFor(std::uint64_t first, std::uint64_t end) {
    while (!ahead_.empty() && ahead_.front().first < first) {
      ahead_.pop_front();  // a range that turned out to start inside a block
    }
    if (!ahead_.empty() && ahead_.front().first == first && ahead_.front().end == end &&
        ahead_.front().level == level_) {
      speculation& s = ahead_.front();
      rangeResult r = s.known ? std::move(*s.known) : s.result.get();
      ahead_.pop_front();
      return r;
    }
    return decodeRange(oneBlockStream(scanned(), relative(first), relative(end), level_),
                       *buffers_);
  }

  // Starts ranges after the current block on the threads, up to the limit.
  void dispatch() {
    while (ahead_.size() < maxAhead_) {
      const std::uint64_t from = std::max(dispatchedTo_, blockStart_);
      auto it = std::lower_bound(marks_.begin(), marks_.end(), from,
                                 [](const bzip2Mark& m, std::uint64_t b) { return m.bit < b; });
      while (it != marks_.end() && it->streamEnd) {
        ++it;
      }
      if (it == marks_.end() || it + 1 == marks_.end()) {
        if (readTo_ - blockStart_ / 8 >= maxBuffered_ || !readChunk()) {
          return;
        }
        continue;
      }
      const std::uint64_t first = it->bit;
      const std::uint64_t end = (it + 1)->bit;
      dispatchedTo_ = first + 1;
      if (end - first > kMaxRangeBytes * 8) {
        continue;
      }
      auto promise = std::make_shared<std::promise<rangeResult>>();
      std::function<void()> task =
          [promise, stopping = stopping_, buffers = buffers_,
           stream = oneBlockStream(scanned(), relative(first), relative(end), level_)]() mutable {
            // Once the decoder is going, what is queued is not wanted. A range
            // this thread could not decode (no memory) counts as unsound: the
            // reading thread then decodes it itself, or hands over to the
            // sequential decoder, either of which says what is wrong.
            rangeResult r;
            if (!stopping->load()) {
              try {
                r = decodeRange(std::move(stream), *buffers);
              } catch (...) {
                r = rangeResult{};
              }
            }
            promise->set_value(std::move(r));
          };
      // Waited for only once queued.
      ahead_.push_back({first, end, level_, promise->get_future(), std::nullopt});
      try {
        pool_->run(std::move(task));
      } catch (...) {
        ahead_.pop_back();
        throw;
      }
    }
  }

  // From the start of the current stream on, the sequential decoder decides:
  // it skips what went out already and gives the rest, or its failure.
  void fallBack() {
    phase_ = phase::sequential;
    stopHelpers();
    skip_ = emittedInStream_;
    Result<std::unique_ptr<byteSource>> again = reopen_(streamStart_);
    if (!again.ok()) {
      fallbackError_ = again.error();
      return;
    }
    replay_ = std::make_unique<replaySource>(std::move(again).value(), readTo_ - streamStart_,
                                             input_, inputEnded_, inputError_);
    Result<std::unique_ptr<decoder>> opened = openBzip2(*replay_);
    if (!opened.ok()) {
      fallbackError_ = opened.error();
      return;
    }
    sequential_ = std::move(opened).value();
    buf_ = {};
    marks_.clear();
  }

  readResult readSequentially(std::span<char> buffer) {
    if (fallbackError_) {
      return {0, fallbackError_};
    }
    while (skip_ > 0) {
      if (stop_.stop_requested()) {
        return {0, errCancelled()};
      }
      const readResult r = sequential_->read(
          buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(skip_, buffer.size()))));
      if (r.error) {
        return {0, r.error};
      }
      if (r.count == 0) {
        return {};
      }
      skip_ -= r.count;
    }
    return sequential_->read(buffer);
  }

  byteSource& input_;
  reopenFunc reopen_;
  std::stop_token stop_;
  std::size_t maxAhead_ = 0;
  std::uint64_t maxBuffered_ = 0;
  std::shared_ptr<std::atomic<bool>> stopping_;
  std::shared_ptr<bufferPool> buffers_;  // decoded blocks, shared with the threads
  std::optional<workerPool> pool_;
  std::deque<speculation> ahead_;
  std::uint64_t dispatchedTo_ = 0;  // marks before this bit have been started

  // The input read so far, from byte bufBase_ on, and the magics in it.
  std::vector<unsigned char> buf_;
  std::uint64_t bufBase_ = 0;
  std::uint64_t readTo_ = 0;
  bool inputEnded_ = false;
  Error inputError_;
  markScanner scanner_;
  std::vector<bzip2Mark> fresh_;
  std::deque<bzip2Mark> marks_;

  phase phase_ = phase::streamStart;
  std::uint64_t streamStart_ = 0;  // byte
  char level_ = '9';
  std::uint32_t combined_ = 0;
  std::uint64_t blockStart_ = 0;  // bit
  std::uint64_t emittedInStream_ = 0;

  std::unique_ptr<char[]> held_;
  std::size_t heldSize_ = 0;
  std::size_t heldAt_ = 0;
  std::optional<oneBlockReader> streaming_;

  std::unique_ptr<byteSource> replay_;
  std::unique_ptr<decoder> sequential_;
  std::uint64_t skip_ = 0;
  Error fallbackError_;
};

}  // namespace

Result<std::unique_ptr<decoder>> openBzip2Blocks(byteSource& input, unsigned jobs,
                                                 reopenFunc reopen, std::stop_token stop) {
  if (jobs < 2 || blockThreadsTaken.exchange(true)) {
    return openBzip2(input);
  }
  std::unique_ptr<blockDecoder> blocks;
  try {
    blocks = std::make_unique<blockDecoder>(input, jobs, std::move(reopen), std::move(stop));
  } catch (...) {
    blockThreadsTaken.store(false);  // no memory for it: the sequential decoder needs less
  }
  if (!blocks || !blocks->hasThreads()) {
    blocks.reset();  // gives the threads back
    return openBzip2(input);
  }
  return std::unique_ptr<decoder>(std::move(blocks));
}

}  // namespace kivpak::decode
