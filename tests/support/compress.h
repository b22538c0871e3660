#pragma once
// Reference encoders for tests: the real libraries, never hand-made streams.

#include <string>

namespace kivpak::fixture {

std::string zlibCompress(const std::string& data);
std::string gzipCompress(const std::string& data);
std::string deflateCompress(const std::string& data);  // raw, no header or trailer
std::string bzip2Compress(const std::string& data);

// Compresses by a compression name: "zlib", "gzip", "deflate", "bzip2", or ""
// for the data as it is.
std::string compressAs(const std::string& kind, const std::string& data);

}  // namespace kivpak::fixture
