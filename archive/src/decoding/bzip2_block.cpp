/*
 * Builds a complete bzip2 stream around one block and decodes it with the library. oneBlockStream
 * copies the block's bits and adds header and trailer; oneBlockReader takes over those bytes and
 * decodes them in steps; decodeOneBlock does it in one go for a caller with a fixed buffer. The
 * verdict rests on the library ending the stream exactly at the last byte given.
 */
#include "decoding/bzip2_block.h"

#include <algorithm>
#include <limits>

#include "decoding/bzip2_marks.h"

namespace kivpak::decode {

std::vector<unsigned char> oneBlockStream(std::span<const unsigned char> data, std::uint64_t first,
                                          std::uint64_t end, char level) {
  std::vector<unsigned char> stream{'B', 'Z', 'h', static_cast<unsigned char>(level)};
  // Header, whole block bytes, then 12 for the 10 byte trailer and the rounding: 1003 bits reserve
  // 4 + 125 + 12 = 141 and use 140.
  stream.reserve(static_cast<std::size_t>(4 + (end - first) / 8 + 12));
  appendBits(data, first, end - first, stream);
  // The end-of-stream magic and CRC go on at the bit where the block's bits
  // stop: 80 bits, then zeros to the byte.
  const std::uint32_t crc = bitsAt(data, first + 48, 32);
  const unsigned used = static_cast<unsigned>((end - first) % 8);
  unsigned char pending = 0;
  if (used > 0) {
    // The last byte is only partly filled, so it is taken back and the trailer goes on inside it.
    // After 1003 bits, 3 are in use and the next bit goes to position 7 - 3 = 4.
    pending = stream.back();
    stream.pop_back();
  }
  const std::uint64_t tail[2] = {kStreamEndMagic, crc};
  const unsigned widths[2] = {48, 32};
  unsigned filled = used;  // bits of pending in use
  for (int part = 0; part < 2; ++part) {
    for (unsigned i = widths[part]; i-- > 0;) {
      const unsigned bit = static_cast<unsigned>((tail[part] >> i) & 1);
      pending = static_cast<unsigned char>(pending | bit << (7 - filled));
      if (++filled == 8) {
        stream.push_back(pending);
        pending = 0;
        filled = 0;
      }
    }
  }
  if (filled > 0) {
    stream.push_back(pending);
  }
  return stream;
}

oneBlockReader::oneBlockReader(std::vector<unsigned char> stream) : stream_(std::move(stream)) {
  memory_.use(bz_);
  // The library counts input in unsigned; a longer stream would be cut, so it is refused. An
  // unsound state makes read() return at once.
  if (stream_.size() > std::numeric_limits<unsigned>::max() ||
      BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) {
    state_ = state::unsound;
    return;
  }
  open_ = true;
  // The library reads straight from stream_, which must stay unchanged from here on.
  bz_.next_in = reinterpret_cast<char*>(stream_.data());
  bz_.avail_in = static_cast<unsigned>(stream_.size());
}

// Runs before the members are destroyed, so memory_ is still there to take back what the library
// frees.
oneBlockReader::~oneBlockReader() {
  if (open_) {
    BZ2_bzDecompressEnd(&bz_);
  }
}

// Calls the library until buffer is full or the state is settled. An empty buffer changes nothing
// and reports the state as it is.
oneBlockReader::step oneBlockReader::read(std::span<char> buffer) {
  step done;
  while (state_ == state::more && done.count < buffer.size()) {
    const std::span<char> room = buffer.subspan(done.count);
    bz_.next_out = room.data();
    bz_.avail_out = static_cast<unsigned>(
        std::min<std::size_t>(room.size(), std::numeric_limits<unsigned>::max()));
    const unsigned before = bz_.avail_out;
    const unsigned inputBefore = bz_.avail_in;
    const int ret = BZ2_bzDecompress(&bz_);
    done.count += before - bz_.avail_out;
    if (ret == BZ_STREAM_END) {
      // Every byte used, or the block ended before the bits given for it.
      state_ = bz_.avail_in == 0 ? state::sound : state::unsound;
    } else if (ret != BZ_OK || (bz_.avail_out == before && bz_.avail_in == inputBefore) ||
               (bz_.avail_in == 0 && bz_.avail_out > 0)) {
      // A library failure, no progress, or a stream that wants more bits.
      state_ = state::unsound;
    }
  }
  done.now = state_;
  return done;
}

blockResult decodeOneBlock(std::vector<unsigned char> stream, std::span<char> out) {
  oneBlockReader reader(std::move(stream));
  const oneBlockReader::step s = reader.read(out);
  switch (s.now) {
    case oneBlockReader::state::sound:
      return {blockVerdict::sound, s.count};
    case oneBlockReader::state::unsound:
      return {};
    case oneBlockReader::state::more:
      break;
  }
  // out was full before the library reported the stream's end.
  return {blockVerdict::tooLarge, 0};
}

}  // namespace kivpak::decode
