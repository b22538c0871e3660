#pragma once
// Complete members waiting under their temporary names, so that one flush
// makes a whole group durable before each is renamed into place, timed and
// reported in archive order.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/error.h"
#include "archive/progress.h"
#include "archive/scanner.h"
#include "fs/file.h"
#include "name_index.h"

namespace kivpak {

struct pendingMember {
  const archiveEntry* entry;
  fs::folder parent;  // holds the temporary file
  fs::temporaryFile file;
  std::string finalName;  // in parent
};

// When a group is committed at the latest.
inline constexpr std::size_t kGroupFiles = 1000;
inline constexpr std::int64_t kGroupBytes = 64 << 20;
inline constexpr std::int64_t kGroupAgeNs = 200'000'000;

class pendingGroup {
 public:
  using flushFunc = std::function<Error(const fs::folder&, std::span<fs::temporaryFile* const>)>;

  pendingGroup(const fs::folder& root, throttledReporter& reporter, const monotonicClock& clock,
               flushFunc flush)
      : root_(root), reporter_(reporter), clock_(clock), flush_(std::move(flush)) {}

  // The final names of the members in the group.
  const nameIndex& names() const { return names_; }

  // Adds a member whose file is complete (fs::temporaryFile::complete).
  void add(pendingMember member);

  // True when the group holds kGroupFiles files or kGroupBytes bytes, or its
  // first member came kGroupAgeNs ago.
  bool due() const;

  // Makes the group durable with one flush, then renames each member in
  // order and reports it (counted as written). A failed flush fails the first
  // member, a failed rename its own member, with "Error extracting %s: %w";
  // the files not renamed are removed. The group is empty afterwards.
  Error commit();

 private:
  const fs::folder& root_;
  throttledReporter& reporter_;
  const monotonicClock& clock_;
  flushFunc flush_;
  std::vector<pendingMember> members_;
  nameIndex names_;
  std::int64_t bytes_ = 0;
  std::int64_t firstAt_ = 0;
};

}  // namespace kivpak
