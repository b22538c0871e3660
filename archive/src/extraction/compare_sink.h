#pragma once
// A member's decoded bytes compared, as they stream, with a file already at
// its final name.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "archive/error.h"
#include "archive/read_members.h"
#include "fs/file.h"

namespace kivpak {

class compareSink final : public byteSink {
 public:
  // Called at the first difference with the number of equal bytes before
  // it; returns where the rest goes (which must already hold those bytes),
  // or null to stop there.
  using divergeFunc = std::function<Result<byteSink*>(std::int64_t equalBytes)>;

  compareSink(const fs::readOnlyFile& file, std::int64_t fileSize, divergeFunc diverge)
      : file_(file), fileSize_(fileSize), diverge_(std::move(diverge)) {}

  Error write(std::span<const char> data) override;
  // Once every byte came: a file longer than the member differs too.
  Error finish();

  // No difference found: the file holds exactly the member's bytes.
  bool equal() const { return !diverged_ && !stopped_; }
  // Stopped at a difference, with nowhere to go on to: the member's error is
  // then this sink's doing, not the backup's.
  bool stopped() const { return stopped_; }
  // The file could not be read: the comparison failed, not the member.
  bool fileFailed() const { return fileFailed_; }

 private:
  Error divergeAt(std::int64_t equalBytes);

  const fs::readOnlyFile& file_;
  const std::int64_t fileSize_;
  divergeFunc diverge_;
  std::int64_t compared_ = 0;
  byteSink* rest_ = nullptr;
  bool diverged_ = false;
  bool stopped_ = false;
  bool fileFailed_ = false;
};

// The error a compareSink stops a member with, recognised by identity.
const Error& errDiffers();

}  // namespace kivpak
