// Scanning cost per header against the bare reads it cannot avoid.
//
// Writes a backup of 100,000 members, then times analyzeArchive against a loop
// that only issues the same 100,000 positioned 4377-byte reads into one buffer,
// alternating the two and keeping each one's best run. Prints headers per
// second, the ratio, and the process's peak memory.

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/backup_file.h"
#include "archive/header.h"
#include "archive/scanner.h"
#include "backup_builder.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kMembers = 100000;
constexpr int kRounds = 7;

// Writes the backup and returns where each header starts, which is all timeReads needs to issue
// the same reads without parsing.
std::vector<std::int64_t> writeBackup(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::int64_t> headers;
  headers.reserve(kMembers);
  std::int64_t at = 0;
  for (int i = 0; i < kMembers; ++i) {
    kivpak::fixture::rawMember m;
    m.name = "image-" + std::to_string(i) + ".jpg";
    m.prefix =
        "wp-content/uploads/20" + std::to_string(10 + i % 15) + "/" + std::to_string(1 + i % 12);
    m.mtimeField = std::to_string(1600000000 + i);
    m.checksum = i % 2 == 0 ? "0123abcd" : "";
    // Contents of 0 to 6 bytes, so some members are empty and headers do not lie at a fixed
    // stride: with 4377-byte headers they start at 0, 4377, 8755 and 13134.
    m.data = std::string(static_cast<std::size_t>(i % 7), 'x');
    const std::string header = kivpak::fixture::headerBytes(m);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(m.data.data(), static_cast<std::streamsize>(m.data.size()));
    headers.push_back(at);
    at += static_cast<std::int64_t>(header.size() + m.data.size());
  }
  // A header's length of zero bytes marks the end of the backup.
  const std::string marker(kivpak::headerSize, '\0');
  out.write(marker.data(), static_cast<std::streamsize>(marker.size()));
  return headers;
}

double seconds(clock_type::duration d) {
  return std::chrono::duration<double>(d).count();
}

double timeScan(const std::string& path) {
  const auto start = clock_type::now();
  const kivpak::Result<kivpak::archiveInfo> info = kivpak::analyzeArchive(path);
  const auto stop = clock_type::now();
  // A time counts only when the scan found all 100,000 members.
  if (!info.ok() || info.value().entries.size() != kMembers) {
    std::fprintf(stderr, "scan failed: %s\n", info.error().message().c_str());
    std::exit(1);
  }
  return seconds(stop - start);
}

double timeReads(const std::string& path, const std::vector<std::int64_t>& headers) {
  const auto start = clock_type::now();
  // Opening the file is part of the timing, as it is in timeScan, where analyzeArchive gets just
  // the path.
  const auto file = kivpak::backupFile::open(path);
  std::array<char, kivpak::headerSize> buffer;
  std::size_t sum = 0;
  for (const std::int64_t at : headers) {
    const auto n = file.value().readAt(at, buffer);
    // Uses the count and a byte of each read, so the compiler cannot drop the work as unused; a
    // sum of 0 means nothing was read.
    sum += n.value() + static_cast<unsigned char>(buffer[0]);
  }
  const auto stop = clock_type::now();
  if (sum == 0) {
    std::exit(1);
  }
  return seconds(stop - start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "scan-bench.kivpak";
  const std::vector<std::int64_t> headers = writeBackup(path);
  double bestScan = 1e9;
  double bestReads = 1e9;
  timeReads(path, headers);  // warm the page cache
  for (int round = 0; round < kRounds; ++round) {
    bestReads = std::min(bestReads, timeReads(path, headers));
    bestScan = std::min(bestScan, timeScan(path));
  }
  // Any value of the variable keeps the file, an empty one too.
  if (std::getenv("KIVPAK_BENCH_KEEP") == nullptr) {
    std::filesystem::remove(path);
  }
  rusage usage{};
  // ru_maxrss is in KiB on Linux and covers the whole process, so writing the backup and holding
  // the list of offsets count in the peak as well.
  getrusage(RUSAGE_SELF, &usage);
  // Time over time: 0.15 s against 0.10 s gives 1.50.
  const double ratio = bestScan / bestReads;
  std::printf("scan: %d headers in %.3f s, %.0f headers/s\n", kMembers, bestScan,
              kMembers / bestScan);
  std::printf("reads only: %.3f s, %.0f headers/s\n", bestReads, kMembers / bestReads);
  std::printf("ratio scan/reads: %.2f (expected at most 1.5)\n", ratio);
  std::printf("peak memory: %.1f MiB (expected under 64 MiB)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
