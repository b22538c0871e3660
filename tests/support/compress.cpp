/*
 * Compresses whole strings in memory with zlib and bzip2. The three deflate formats share
 * deflateWith and differ only in the window bits they pass; compressAs picks an encoder by name.
 * Failures are thrown as exceptions.
 */
#include "compress.h"

#include <bzlib.h>
#include <zlib.h>

#include <stdexcept>

namespace kivpak::fixture {
namespace {

std::string deflateWith(const std::string& data, int windowBits) {
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound gives the largest size the output can take, so the single deflate call below can
  // finish the stream without a loop.
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace

std::string zlibCompress(const std::string& data) {
  return deflateWith(data, MAX_WBITS);
}
std::string gzipCompress(const std::string& data) {
  // Adding 16 asks zlib for a gzip wrapper; a negative value, as in deflateCompress, asks for
  // none.
  return deflateWith(data, 16 + MAX_WBITS);
}
std::string deflateCompress(const std::string& data) {
  return deflateWith(data, -MAX_WBITS);
}

std::string bzip2Compress(const std::string& data, int level) {
  // Room for data that does not shrink: 1,000,000 bytes get 1,010,600. The call takes size as the
  // capacity and sets it to the length written.
  auto size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned>(data.size()), level, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(size);
  return out;
}

std::string compressAs(const std::string& kind, const std::string& data) {
  if (kind.empty()) {
    return data;
  }
  if (kind == "zlib") {
    return zlibCompress(data);
  }
  if (kind == "gzip") {
    return gzipCompress(data);
  }
  if (kind == "deflate") {
    return deflateCompress(data);
  }
  if (kind == "bzip2") {
    return bzip2Compress(data);
  }
  throw std::invalid_argument("unknown compression " + kind);
}

}  // namespace kivpak::fixture
