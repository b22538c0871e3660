#pragma once
// One bzip2 block decoded on its own, as a one-block stream built around it:
// the stream header with the level, the block's bits re-aligned, then the
// end-of-stream magic with the block's own CRC as the stream's.
//
// A block range [first, end) of the data decodes soundly only when the block
// that starts at first ends exactly at end with its CRC right: the library
// must end the stream having used every byte given. Given how the block's
// magic ends the stream's bits, an end anywhere else would have to read a
// magic, in the data or across its join with the marker, where the scan found
// none. So a sound range gives exactly the bytes that sequential decoding
// gives for that block.

#include <bzlib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "decoding/bzip2_memory.h"

namespace kivpak::decode {

// The one-block stream for bits [first, end) of data, with level '1' to '9';
// data must hold the bits and the block's CRC after its magic.
std::vector<unsigned char> oneBlockStream(std::span<const unsigned char> data, std::uint64_t first,
                                          std::uint64_t end, char level);

// Decodes a one-block stream, a buffer at a time. Not copyable; one thread at
// a time.
class oneBlockReader {
 public:
  explicit oneBlockReader(std::vector<unsigned char> stream);
  oneBlockReader(const oneBlockReader&) = delete;
  oneBlockReader& operator=(const oneBlockReader&) = delete;
  ~oneBlockReader();

  enum class state { more, sound, unsound };
  struct step {
    std::size_t count = 0;  // bytes put into the buffer
    state now = state::more;
  };
  // Fills buffer as far as the block goes. sound once the block has ended as
  // it should; unsound for anything else (the bytes decoded so far mean
  // nothing then). Once not more, it stays so.
  step read(std::span<char> buffer);

 private:
  std::vector<unsigned char> stream_;
  bzip2Memory memory_;
  bz_stream bz_{};
  state state_ = state::more;
  bool open_ = false;
};

enum class blockVerdict { sound, unsound, tooLarge };

struct blockResult {
  blockVerdict verdict = blockVerdict::unsound;
  std::size_t size = 0;  // the bytes in out, when sound
};

// Decodes a one-block stream into out, when it is sound and its bytes fit;
// out's contents mean nothing otherwise.
blockResult decodeOneBlock(std::vector<unsigned char> stream, std::span<char> out);

}  // namespace kivpak::decode
