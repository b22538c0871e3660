// The bytes a cursor keeps for reads still to come: let go from the front as
// the reads of them come, in whatever order, and never more than the bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kept_bytes.h"

namespace kivpak::mount {
namespace {

char byteAt(std::uint64_t at) {
  return static_cast<char>(at * 13 % 251);
}

// keep: a piece of n bytes decoded from at (toEnd: the member ends there);
// take: a read of n bytes from at, which gets what is kept of them.
struct step {
  enum { keep, keepToEnd, take } op;
  std::uint64_t at;
  std::size_t n;
  std::size_t got = 0;  // for take: the bytes it gets
};

struct keptCase {
  const char* name;
  std::vector<step> steps;
  // What is kept after them: none where from == end.
  std::uint64_t from;
  std::uint64_t end;
};

TEST(keptBytes, readsLetGoOfTheFrontInAnyOrder) {
  const std::vector<keptCase> cases = {
      {"each piece let go once read", {{step::keep, 0, 100}, {step::take, 0, 100, 100}}, 0, 0},
      {"the front let go, the rest kept",
       {{step::keep, 0, 100}, {step::keep, 100, 100}, {step::take, 0, 100, 100}},
       100,
       200},
      {"a later read first keeps the front until its read comes",
       {{step::keep, 0, 100},
        {step::keep, 100, 100},
        {step::keep, 200, 100},
        {step::take, 100, 100, 100}},
       0,
       300},
      {"then the earlier read lets go of both",
       {{step::keep, 0, 100},
        {step::keep, 100, 100},
        {step::keep, 200, 100},
        {step::take, 100, 100, 100},
        {step::take, 0, 100, 100}},
       200,
       300},
      {"a read across pieces",
       {{step::keep, 0, 100}, {step::keep, 100, 100}, {step::take, 0, 150, 150}},
       100,
       200},
      {"a read past what is kept gets what there is",
       {{step::keep, 0, 100}, {step::take, 40, 100, 60}},
       0,
       100},
      {"a read short of the front gets nothing",
       {{step::keep, 100, 100}, {step::take, 50, 100, 0}},
       100,
       200},
      {"a piece that does not join replaces what was kept",
       {{step::keep, 0, 100}, {step::keep, 500, 100}, {step::take, 0, 100, 0}},
       500,
       600},
      {"over the bound, the oldest goes",
       {{step::keep, 0, 400}, {step::keep, 400, 400}, {step::keep, 800, 400}},
       400,
       1200},
      {"the member's end is kept: a read past it gets the rest",
       {{step::keepToEnd, 0, 100}, {step::take, 0, 50, 50}, {step::take, 50, 100, 50}},
       0,
       0},
  };
  for (const keptCase& c : cases) {
    SCOPED_TRACE(c.name);
    keptBytes kept(1000);
    const auto store = pieceStore::make();
    for (const step& s : c.steps) {
      if (s.op != step::take) {
        const std::shared_ptr<keptPiece> piece = store->piece(s.at, s.n);
        ASSERT_NE(piece, nullptr);
        for (std::size_t i = 0; i < s.n; ++i) {
          piece->bytes[i] = byteAt(s.at + i);
        }
        kept.keep(piece, s.op == step::keepToEnd);
        continue;
      }
      const keptSlice slice = kept.take(s.at, s.n);
      ASSERT_EQ(slice.size, s.got) << "a read at " << s.at;
      std::vector<char> buffer(s.n);
      slice.copyTo(buffer);
      for (std::size_t i = 0; i < slice.size; ++i) {
        ASSERT_EQ(buffer[i], byteAt(s.at + i)) << "at " << s.at + i;
      }
    }
    EXPECT_EQ(kept.empty(), c.from == c.end);
    if (!kept.empty()) {
      EXPECT_EQ(kept.from(), c.from);
      EXPECT_EQ(kept.end(), c.end);
    }
  }
}

TEST(keptBytes, holdsAReadWhollyKeptOrCutByTheMembersEnd) {
  const auto store = pieceStore::make();
  keptBytes kept(1000);
  kept.keep(store->piece(100, 100), false);
  EXPECT_TRUE(kept.holds(100, 100));
  EXPECT_TRUE(kept.holds(150, 50));
  EXPECT_FALSE(kept.holds(150, 100)) << "past what is kept, the member going on";
  EXPECT_FALSE(kept.holds(50, 100));
  EXPECT_FALSE(kept.holds(200, 10));
  kept.keep(store->piece(200, 50), true);
  EXPECT_TRUE(kept.holds(150, 1000)) << "cut by the member's end";
  EXPECT_FALSE(kept.holds(250, 10)) << "nothing kept at the member's end";
}

}  // namespace
}  // namespace kivpak::mount
