// Extraction against references measured in the same run.
//
//   extract_bench WORDPRESS_TREE KIVPAK WORKDIR
//
// 1. Stored extraction of a real site tree against a loop that makes only the
//    system calls each file needs (folders, exclusive create, write, flush to
//    the device, close, rename, set times); tar -xf of the same tree for
//    context.
// 2. A zlib backup of 256 MiB of output against gzip -dc of the same data as
//    one gzip file, and a bzip2 backup against bzip2 -dc.
// 3. Peak memory of kivpak extract for a 2 GiB member against a 1 MiB one.
// Each timing is the best of several alternating rounds; for the tree, the
// median of nine.

#include <bzlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stop_token>
#include <vector>

#include "archive/extract.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "compress.h"
#include "pack_tree.h"

namespace {

namespace fs = std::filesystem;
using seconds_d = std::chrono::duration<double>;
constexpr int kRounds = 5;
constexpr int kTreeRounds = 9;
extern "C" char** environ;

// Wall time, so waiting for the device or for a spawned tool counts too.
double timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return seconds_d(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's rounds in order; nine values give index 4, the fifth
// smallest. An empty list has no median, so at least one round must have run.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double lowest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double highest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Ends the whole bench, so that no figure comes from a step that failed its check.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "extract_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

// Runs a program with standard output to a file (or nowhere).
void spawn(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  // The child opens these as its own descriptors 1 and 2, which keeps the tools' output out of the
  // bench's. O_TRUNC empties a file an earlier round left.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  check(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0,
        "cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Waiting here makes a timed spawn cover the tool's whole run, and a tool that exits nonzero or
  // dies by a signal ends the bench.
  waitpid(pid, &status, 0);
  check(WIFEXITED(status) && WEXITSTATUS(status) == 0, args[0] + " failed");
}

// Peak memory of a program in KiB, as /usr/bin/time measures it: a process
// started from this large one would inherit this one's peak.
long peakOf(const std::vector<std::string>& args, const fs::path& work) {
  const std::string report = (work / "peak.txt").string();
  // spawn discards both output streams, so the figure comes back through the file named with -o.
  // In this scope timed is the argument list, not the function.
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), args.begin(), args.end());
  spawn(timed);
  std::ifstream in(report);
  long peak = 0;
  in >> peak;
  return peak;
}

// Scans the backup and then extracts it, so a timing around this call covers both. The stop source
// is local and never asked to stop, so the extraction runs to its end.
kivpak::extractResult extract(const std::string& backup, const std::string& destination) {
  const kivpak::Result<kivpak::archiveInfo> info = kivpak::analyzeArchive(backup);
  check(info.ok(), "scan: " + info.error().message());
  std::stop_source never;
  kivpak::extractResult r =
      kivpak::extractArchive(never.get_token(), backup, destination, &info.value(), nullptr);
  check(!r.error, "extract: " + r.error.message());
  return r;
}

// The system calls one file needs, and nothing else.
struct memberFile {
  std::string relative;
  std::string data;
  std::int64_t mtime;
};

// The destination must be fresh: O_EXCL refuses a temporary file that is already there, and
// storedTree gives each round a folder of its own.
void minimalLoop(const std::vector<memberFile>& files, const std::string& destination) {
  std::set<std::string> made;
  for (const memberFile& f : files) {
    const fs::path target = fs::path(destination) / f.relative;
    const std::string folder = target.parent_path().string();
    // insert tells whether the folder is new, so a folder of many files costs one
    // create_directories call.
    if (made.insert(folder).second) {
      fs::create_directories(folder);
    }
    const std::string temporary = target.string() + ".kivpak-tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "open");
    // One write must take the whole file: a short count ends the bench instead of being continued.
    check(::write(fd, f.data.data(), f.data.size()) == static_cast<ssize_t>(f.data.size()),
          "write");
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), target.c_str());
    // First the access time, then the modification time, both to the whole second.
    const timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
  }
}

// Builds one backup, one list of files in memory and one tar archive from the same tree, all
// before the timing starts, then unpacks them round by round into new folders.
void storedTree(const fs::path& tree, const fs::path& work) {
  const std::string backup = (work / "tree.kivpak").string();
  kivpak::fixture::packTree(tree).writeTo(backup);
  std::vector<memberFile> files;
  std::int64_t bytes = 0;
  for (const fs::path& relative : kivpak::fixture::treeFiles(tree)) {
    std::ifstream in(tree / relative, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    files.push_back(
        {relative.string(), data.str(), kivpak::fixture::modifiedSeconds(tree / relative)});
    bytes += static_cast<std::int64_t>(files.back().data.size());
  }
  const std::string tar = (work / "tree.tar").string();
  spawn({"tar", "-cf", tar, "-C", tree.string(), "."});

  // Which of the two goes first alternates: a flush pays for whatever the
  // one before left unwritten.
  std::vector<double> ours, loop, tarTimes;
  for (int round = 0; round < kTreeRounds; ++round) {
    const fs::path a = work / ("ours" + std::to_string(round));
    const fs::path b = work / ("loop" + std::to_string(round));
    const fs::path c = work / ("tar" + std::to_string(round));
    const auto runOurs = [&] { ours.push_back(timed([&] { extract(backup, a.string()); })); };
    const auto runLoop = [&] { loop.push_back(timed([&] { minimalLoop(files, b.string()); })); };
    // With nine rounds the loop goes first in five (0, 2, 4, 6, 8) and the extraction in four; tar
    // comes last in each.
    if (round % 2 == 0) {
      runLoop();
      runOurs();
    } else {
      runOurs();
      runLoop();
    }
    // tar does not create the folder -C names, so it is made first, outside the timing.
    fs::create_directories(c);
    tarTimes.push_back(timed([&] { spawn({"tar", "-xf", tar, "-C", c.string()}); }));
    // Removing and syncing outside the timings keeps one round's leftover writes from being
    // charged to the next.
    fs::remove_all(a);
    fs::remove_all(b);
    fs::remove_all(c);
    ::sync();
  }
  std::printf("stored tree: %zu files, %.1f MiB, %d rounds\n", files.size(),
              static_cast<double>(bytes) / 1048576.0, kTreeRounds);
  std::printf("  kivpak extraction median %.3f s (%.3f to %.3f)\n", median(ours), lowest(ours),
              highest(ours));
  std::printf("  minimal system-call loop median %.3f s (%.3f to %.3f)\n", median(loop),
              lowest(loop), highest(loop));
  std::printf("  tar -xf median %.3f s\n", median(tarTimes));
  // Above 1 means slower than the bare calls: medians of 2.10 s and 2.00 s print 1.050.
  std::printf("  ratio extraction/minimal loop, medians: %.3f (expected at most 1.05)\n",
              median(ours) / median(loop));
}

// Text-like data that compresses about as well as a site's files do.
std::string siteLikeData(std::size_t size, unsigned seed) {
  std::string s;
  // A line is at most 43 bytes, so the 64 spare bytes take the last one's overshoot without a
  // reallocation.
  s.reserve(size + 64);
  // The + 1 gives seed 0 a nonzero start; from 0 the shifts below would yield 0 for ever. The same
  // seed gives the same text, so runs can be compared.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  while (s.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s += "<?php $option_" + std::to_string(x % 5000) + " = get_option( 'w" +
         std::to_string((x >> 20) % 997) + "' );\n";
  }
  s.resize(size);
  return s;
}

// Packs the same data twice: each part as a member of its own in the backup, and all parts joined
// in one file for the tool. Both tools decode streams that follow one another as one output, so
// both sides produce the same bytes.
void compressed(const fs::path& work, const std::string& kind, std::size_t members,
                std::size_t memberSize, double expected) {
  const std::string backup = (work / (kind + ".kivpak")).string();
  const std::string single = (work / (kind == "zlib" ? "all.gz" : "all.bz2")).string();
  kivpak::fixture::backupBuilder b;
  b.file("", "package.json", R"({"compression": ")" + kind + R"("})");
  std::ofstream whole(single, std::ios::binary);
  for (std::size_t i = 0; i < members; ++i) {
    const std::string data = siteLikeData(memberSize, static_cast<unsigned>(i + 1));
    const std::string packed =
        kind == "zlib" ? kivpak::fixture::zlibCompress(data) : kivpak::fixture::bzip2Compress(data);
    b.file("data", "part" + std::to_string(i) + ".txt", packed);
    // gzip does not read a bare zlib stream, so its file gets the data packed again as gzip; for
    // bzip2 the member's bytes serve as they are.
    const std::string alone = kind == "zlib" ? kivpak::fixture::gzipCompress(data) : packed;
    whole.write(alone.data(), static_cast<std::streamsize>(alone.size()));
  }
  whole.close();
  b.writeTo(backup);
  const double output = static_cast<double>(members * memberSize) / 1048576.0;
  const std::string tool = kind == "zlib" ? "gzip" : "bzip2";
  // The device's own floor for the same output: write it and flush it.
  const std::string plain = siteLikeData(memberSize, 1);
  double ours = 1e9, theirs = 1e9, floor = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path a = work / ("c" + std::to_string(round));
    const std::string out = (work / "tool.out").string();
    // The tool writes a real file in the work folder, not /dev/null, so both sides pay for writing
    // their output.
    theirs = std::min(theirs, timed([&] { spawn({tool, "-dc", single}, out); }));
    ours = std::min(ours, timed([&] { extract(backup, a.string()); }));
    floor = std::min(
        floor, timed([&] {
          // The text of part 0 is written for each part, since writing and flushing are measured
          // here, not decoding.
          for (std::size_t i = 0; i < members; ++i) {
            const std::string name = (work / ("f" + std::to_string(i))).string();
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            check(::write(fd, plain.data(), plain.size()) == static_cast<ssize_t>(plain.size()),
                  "write");
            ::fsync(fd);
            ::close(fd);
          }
        }));
    for (std::size_t i = 0; i < members; ++i) {
      fs::remove(work / ("f" + std::to_string(i)));
    }
    fs::remove_all(a);
    fs::remove(out);
  }
  std::printf("%s: %.0f MiB of output\n", kind.c_str(), output);
  std::printf("  kivpak extraction %.0f MiB/s, %s -dc %.0f MiB/s\n", output / ours, tool.c_str(),
              output / theirs);
  // The output size cancels out, leaving time over time: 2.6 s for the tool against 2.0 s for the
  // extraction gives 1.30.
  std::printf("  throughput ratio kivpak/%s: %.2f (expected at least %.2f)\n", tool.c_str(),
              theirs / ours, expected);
  std::printf("  for context: writing and flushing the same output alone runs at %.0f MiB/s\n",
              output / floor);
}

// A backup of one zlib member that decodes to size bytes, written as a stream.
void bigMemberBackup(const std::string& path, std::uint64_t size) {
  // Holds the compressed bytes alone; the text is fed from one repeated chunk and never stands in
  // memory at full size.
  std::string packed;
  z_stream s{};
  deflateInit(&s, 1);
  std::string chunk = siteLikeData(1 << 20, 7);
  std::vector<char> out(1 << 20);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
    done += n;
    s.next_in = reinterpret_cast<Bytef*>(chunk.data());
    s.avail_in = static_cast<uInt>(n);
    // Z_FINISH belongs to the last piece alone and makes deflate write out all it holds and end
    // the stream.
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    // A full buffer may mean that more output is waiting, so deflate is called again until it
    // leaves room; by then the piece is used up as well.
    do {
      s.next_out = reinterpret_cast<Bytef*>(out.data());
      s.avail_out = static_cast<uInt>(out.size());
      deflate(&s, flush);
      packed.append(out.data(), out.size() - s.avail_out);
    } while (s.avail_out == 0);
  }
  deflateEnd(&s);
  kivpak::fixture::backupBuilder()
      .file("", "package.json", R"({"compression": "zlib"})")
      .file("", "big.bin", packed)
      .writeTo(path);
}

// Both runs use the program given on the command line, not the linked library, and differ in the
// decoded size, 2048 to 1, so a peak that grows with the member shows in the ratio.
void peakMemory(const fs::path& work, const std::string& kivpak) {
  const std::string small = (work / "small.kivpak").string();
  const std::string large = (work / "large.kivpak").string();
  bigMemberBackup(small, 1ull << 20);
  bigMemberBackup(large, 2ull << 30);
  const long smallPeak = peakOf({kivpak, "extract", small, (work / "small").string()}, work);
  const long largePeak = peakOf({kivpak, "extract", large, (work / "large").string()}, work);
  fs::remove_all(work / "small");
  fs::remove_all(work / "large");
  std::printf("peak memory: 1 MiB member %.1f MiB, 2 GiB member %.1f MiB\n",
              static_cast<double>(smallPeak) / 1024.0, static_cast<double>(largePeak) / 1024.0);
  std::printf("  ratio 2 GiB/1 MiB: %.3f (expected at most 1.1; both under 64 MiB)\n",
              static_cast<double>(largePeak) / static_cast<double>(smallPeak));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: extract_bench WORDPRESS_TREE KIVPAK WORKDIR\n");
    return 2;
  }
  const fs::path work = argv[3];
  fs::create_directories(work);
  storedTree(argv[1], work);
  // Eight members of 32 MiB make 256 MiB of output; the bzip2 run makes 4 x 16 = 64 MiB. The last
  // number is the printed target ratio.
  compressed(work, "zlib", 8, 32u << 20, 1.3);
  compressed(work, "bzip2", 4, 16u << 20, 0.95);
  peakMemory(work, argv[2]);
  // The targets are printed, not enforced: 0 means the steps ran, whatever the ratios.
  return 0;
}
