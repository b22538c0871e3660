// The progress line as a terminal shows it: a pane of 40, 80 or 200 columns
// holds one progress line while kivpak extracts, and none after the run. A
// line that reached the last column would wrap, and every redraw would leave
// a copy of it behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "backup_builder.h"
#include "command_output.h"
#include "compress.h"
#include "run_kivpak.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) {
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return q + "'";
}

// The rows of a progress line in the pane's whole history.
int progressRows(const std::string& pane) {
  int rows = 0;
  for (const std::string& row : linesOf(pane)) {
    if (row.find('%') != std::string::npos || row.find("[#") != std::string::npos ||
        row.find("[-") != std::string::npos) {
      ++rows;
    }
  }
  return rows;
}

TEST(ProgressTerminal, OnePaneLineDuringTheRunAndNoneAfter) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "tmux is not installed";
  }
  fixture::tempDir dir;
  // Members that take a while to decode, with long names.
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) {
    text += "INSERT INTO wp_posts VALUES (" + std::to_string(i * 7919 % 100003) + ");\n";
  }
  const std::string packed = fixture::bzip2Compress(text);
  fixture::backupBuilder b;
  b.file("", "package.json", R"({"compression":"bzip2"})");
  for (int i = 0; i < 30; ++i) {
    b.file("wp-content\\uploads\\2024\\05",
           "a-photo-with-a-rather-long-name-" + std::to_string(i) + ".sql", packed);
  }
  const std::string backup = b.writeInto(dir);

  for (const int columns : {40, 80, 200}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const std::string out = dir.file("out" + std::to_string(columns));
    // A server of its own for each width: the last one may still be on its
    // way out when the next starts.
    const std::string tmux = "tmux -S " + quoted(dir.file("tmux" + std::to_string(columns))) + " ";
    const std::string run = std::string(KIVPAK_BINARY) + " extract -j1 " + quoted(backup) + " " +
                            quoted(out) + "; echo FINISHED; sleep 60";
    ASSERT_EQ(std::system(
                  (tmux + "new-session -d -x " + std::to_string(columns) + " -y 30 " + quoted(run))
                      .c_str()),
              0);
    const std::string capture = tmux + "capture-pane -p -S - 2>/dev/null";
    int mostRows = 0;
    int samplesWithALine = 0;
    std::string pane;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      pane = fixture::runCommand(capture).output;
      if (pane.find("FINISHED") != std::string::npos) {
        break;
      }
      const int rows = progressRows(pane);
      mostRows = std::max(mostRows, rows);
      samplesWithALine += rows == 1 ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // The server may have gone with its session already: either way it is gone.
    [[maybe_unused]] const int killed = std::system((tmux + "kill-server 2>/dev/null").c_str());
    ASSERT_NE(pane.find("FINISHED"), std::string::npos) << pane;
    EXPECT_EQ(mostRows, 1);
    EXPECT_GT(samplesWithALine, 0);
    EXPECT_EQ(progressRows(pane), 0) << pane;
    EXPECT_NE(pane.find("31 files extracted"), std::string::npos) << pane;
  }
}

}  // namespace
}  // namespace kivpak::cli
