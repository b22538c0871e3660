#pragma once
// bzip2 decoded block by block on several threads, with exactly the outcome
// of openBzip2: the same bytes, or the same failure after the same bytes.
//
// The data is scanned for block magics; the ranges between them are decoded
// ahead as one-block streams on a few threads of the decoder's own, and the
// results are taken in order: a range that does not decode soundly (a magic
// inside a block's data) is joined with the next one and tried again, the
// blocks' CRCs are combined and checked against the stream's, and streams
// follow one another. Anything else (damage, a cut, bytes after the last
// stream) hands the data over to the sequential decoder from the start of the
// stream in question, which skips the bytes already delivered and reports the
// rest as it always does.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "decoding/decoder.h"

namespace kivpak::decode {

// Opens the data again from byte offset on, for the sequential decoder to take
// over; the bytes it gives are not counted as read. May fail.
using reopenFunc = std::function<Result<std::unique_ptr<byteSource>>(std::uint64_t offset)>;

// Block-parallel bzip2 on jobs threads (at least 2), with at most a few
// blocks per thread in flight, so that a reader that stops, or closes the
// decoder, waits for at most one block. input is read ahead, a chunk at a
// time, once per byte; reopen is called only when something is amiss. Where
// the work between two reads can run longer than a block (the sequential
// decoder catching up after damage), a stop request ends it with
// errCancelled(). Another decoder of this kind alive in the process makes
// this one the sequential decoder, which keeps the threads bounded. The
// decoder is used by one thread at a time; its own threads end when it is
// closed or destroyed.
Result<std::unique_ptr<decoder>> openBzip2Blocks(byteSource& input, unsigned jobs,
                                                 reopenFunc reopen, std::stop_token stop = {});

}  // namespace kivpak::decode
