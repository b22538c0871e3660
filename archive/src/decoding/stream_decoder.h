#pragma once
// The pump both library decoders share: input drawn through one buffer of
// kInputBufferSize bytes, output produced until the caller's buffer holds
// something, streams chained where the format allows, and a stream cut short
// by the end of the input reported as such.
//
// An engine adapts one library:
//   using stream = ...;  // the library's state, with next_in, avail_in, next_out, avail_out
//   std::string_view name() const;
//   Error start(stream&);       // set up for the first stream
//   void end(stream&);          // release the library's state
//   Result<bool> step(stream&); // decode some; true when a stream has ended
//   bool chains() const;        // whether another stream may follow one that ended
//   Error restart(stream&);     // begin the next stream (the pump restores the buffer positions)

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "decoding/decoder.h"

namespace kivpak::decode {

inline constexpr std::string_view kTruncated = "%s: unexpected end of compressed data";

template <class Engine>
class streamDecoder final : public decoder {
 public:
  using stream = typename Engine::stream;

  streamDecoder(byteSource& input, Engine engine) : input_(input), engine_(std::move(engine)) {}
  streamDecoder(const streamDecoder&) = delete;
  streamDecoder& operator=(const streamDecoder&) = delete;
  ~streamDecoder() override { (void)close(); }

  Error start() {
    if (Error e = engine_.start(stream_)) {
      return e;
    }
    open_ = true;
    return {};
  }

  // Fills the caller's buffer as far as the data goes: fewer, larger writes.
  readResult read(std::span<char> buffer) override {
    if (ended_) {
      return {};
    }
    using units = decltype(stream_.avail_out);
    stream_.next_out = reinterpret_cast<decltype(stream_.next_out)>(buffer.data());
    stream_.avail_out =
        static_cast<units>(std::min<std::size_t>(buffer.size(), std::numeric_limits<units>::max()));
    const units room = stream_.avail_out;
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && !inputEnded_) {
        if (Error e = fill()) {
          return {room - stream_.avail_out, e};
        }
      }
      const units before = stream_.avail_out;
      const Result<bool> stepped = engine_.step(stream_);
      if (!stepped.ok()) {
        return {room - stream_.avail_out, stepped.error()};
      }
      if (stepped.value()) {
        if (Error e = endOfStream()) {
          return {room - stream_.avail_out, e};
        }
        if (ended_) {
          break;
        }
        continue;
      }
      if (stream_.avail_in == 0 && inputEnded_ && stream_.avail_out == before) {
        // Nothing more can come: what was decoded goes out first, and the
        // next read reports the stream cut short.
        if (stream_.avail_out == room) {
          return {0, fail(kTruncated, {engine_.name()})};
        }
        break;
      }
    }
    return {room - stream_.avail_out, {}};
  }

  std::size_t unusedInput() const override { return ended_ ? stream_.avail_in : 0; }

  Error close() override {
    if (open_) {
      engine_.end(stream_);
      open_ = false;
    }
    return {};
  }

  // For an engine that reads a header before the first read.
  stream& state() { return stream_; }
  Engine& engine() { return engine_; }
  bool inputEnded() const { return inputEnded_; }

  // One draw of up to kInputBufferSize bytes from the input, after the
  // headroom.
  Error fill() {
    const std::span<char> space = std::span(buffer_).subspan(kHeadroom);
    const readResult r = input_.read(space);
    stream_.next_in = reinterpret_cast<decltype(stream_.next_in)>(space.data());
    stream_.avail_in = static_cast<decltype(stream_.avail_in)>(r.count);
    if (r.error) {
      return r.error;
    }
    inputEnded_ = r.count == 0;
    return {};
  }

 private:
  // A stream has ended: the data ends here, unless the format chains streams
  // and input remains.
  Error endOfStream() {
    if (!engine_.chains()) {
      ended_ = true;
      return {};
    }
    if (stream_.avail_in == 0) {
      if (Error e = fill()) {
        return e;
      }
      if (inputEnded_) {
        ended_ = true;
        return {};
      }
    }
    // A fresh state for the next stream; the buffer positions carry over.
    const auto nextIn = stream_.next_in;
    const auto availIn = stream_.avail_in;
    const auto nextOut = stream_.next_out;
    const auto availOut = stream_.avail_out;
    if (Error e = engine_.restart(stream_)) {
      return e;
    }
    stream_.next_in = nextIn;
    stream_.avail_in = availIn;
    stream_.next_out = nextOut;
    stream_.avail_out = availOut;
    return {};
  }

  byteSource& input_;
  Engine engine_;
  // Made ready by the engine's start, not cleared here: a state of the
  // ISA-L inflater is 85 KiB, more than decoding a small member costs.
  stream stream_;
  // An engine may put back in front of next_in up to this many bytes that its
  // library had drawn ahead.
  static constexpr std::size_t kHeadroom = 8;
  std::array<char, kHeadroom + kInputBufferSize> buffer_{};
  bool open_ = false;
  bool inputEnded_ = false;
  bool ended_ = false;
};

}  // namespace kivpak::decode
