#pragma once
// Reference encoders for tests: the real libraries, never hand-made streams.

#include <string>

namespace kivpak::fixture {

std::string zlibCompress(const std::string& data);
std::string gzipCompress(const std::string& data);
std::string deflateCompress(const std::string& data);  // raw, no header or trailer
// level: 1 to 9, the block size in 100 kB.
std::string bzip2Compress(const std::string& data, int level = 9);

// Compresses by a compression name: "zlib", "gzip", "deflate", "bzip2", or ""
// for the data as it is.
std::string compressAs(const std::string& kind, const std::string& data);

}  // namespace kivpak::fixture
