// Regression: every reparse point counted as a link, so a destination in a
// folder that a cloud client syncs was refused, and a member failed halfway
// when the client turned a folder into a placeholder. Only the tags that
// redirect a name are links.
#include "fs/reparse_tag.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kivpak::fs {
namespace {

struct tagCase {
  const char* what;
  std::uint32_t tag;
  bool link;
};

TEST(ReparseTags, OnlyNameSurrogatesAreLinks) {
  const tagCase cases[] = {
      {"symbolic link", 0xA000000C, true},
      {"junction or mount point", 0xA0000003, true},
      {"Linux-style symbolic link", 0xA000001D, true},
      {"container link", 0xA0000027, true},
      {"cloud placeholder", 0x9000001A, false},
      {"cloud placeholder, another provider", 0x9000301A, false},
      {"projected file system", 0x9000001C, false},
      {"deduplicated file", 0x80000013, false},
      {"app execution alias", 0x8000001B, false},
      {"Unix socket", 0x80000023, false},
      {"container isolation", 0x80000018, false},
  };
  for (const tagCase& c : cases) {
    EXPECT_EQ(redirectsName(c.tag), c.link) << c.what;
  }
}

}  // namespace
}  // namespace kivpak::fs
