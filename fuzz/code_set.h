#pragma once
// Tells an incomplete Huffman code set from an over-subscribed one, the two
// faults zlib reports with one message, by reading the header of the dynamic
// block where zlib stopped.

#include <string_view>

namespace kivpak::fuzz {

// Whether zlib, inflating stream with windowBits (gzip members one after
// another when members is set), refuses a dynamic block whose first faulty
// code set (code lengths, literal/length, distance, in that order) is
// incomplete rather than over-subscribed.
bool refusedForIncompleteCodeSet(std::string_view stream, int windowBits, bool members);

}  // namespace kivpak::fuzz
