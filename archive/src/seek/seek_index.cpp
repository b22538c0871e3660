/*
 * Builds seek indexes for an archive's members and uses them to read a member from any decoded
 * offset. Indexing finds a member's coding, decodes it where needed to measure it and collect
 * points, and joins the results into one index with shared points and windows. Reading goes
 * through a cursor that keeps one decoding engine running and restarts it at a point or at the
 * member's start when going on would not do. With checks given, a DEFLATE point's window is
 * compared with decoded bytes before its first use; an index found false is no longer used for
 * restarts.
 */
#include "archive/seek_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/metadata.h"
#include "archive/progress.h"
#include "archive/selection.h"
#include "extraction/member_writer.h"
#include "seek/seek_engine.h"

namespace kivpak {
namespace seek {

Result<std::size_t> storedBytes::readAt(std::uint64_t at, std::span<char> buffer) const {
  const auto size = static_cast<std::uint64_t>(length);
  if (at >= size) {
    return std::size_t{0};
  }
  // The test above keeps size - at from wrapping. With 100 stored bytes, at = 90 and a 64-byte
  // buffer, 10 bytes are asked for, so a read never runs into the file's bytes after the member.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, buffer.size()));
  return file.readAt(offset + static_cast<std::int64_t>(at), buffer.first(want));
}

// The returned span points into chunk_, which the next call overwrites, so it must be used up
// first.
Result<std::span<const char>> storedStream::next() {
  if (stop_.stop_requested()) {
    return errCancelled();
  }
  if (!chunk_) {
    chunk_ = std::make_unique_for_overwrite<char[]>(kChunkSize);
  }
  const Result<std::size_t> got = bytes_.readAt(at_, std::span(chunk_.get(), kChunkSize));
  if (!got.ok()) {
    return got.error();
  }
  at_ += got.value();
  if (onRead_ && got.value() > 0) {
    onRead_(static_cast<std::int64_t>(got.value()));
  }
  return std::span<const char>(chunk_.get(), got.value());
}

// A member stored as it is.
class storedEngine final : public seekEngine {
 public:
  explicit storedEngine(storedBytes bytes) : bytes_(bytes) {}
  Error start(const seekPoint*) override { return {}; }
  // The cursor positions a stored member itself (seek), so this only reads on.
  Result<std::size_t> produce(std::span<char> buffer) override {
    const Result<std::size_t> got = bytes_.readAt(at_, buffer);
    if (got.ok()) {
      at_ += got.value();
    }
    return got;
  }
  void seek(std::uint64_t at) { at_ = at; }

 private:
  storedBytes bytes_;
  std::uint64_t at_ = 0;
};

// A DEFLATE member of fewer stored bytes than this is checked by the
// extraction's own decoder, which is faster than the one that can resume;
// only if it turns out to decode to a seek span or more is it decoded again
// for its points.
constexpr std::int64_t kSmallStored = 1024 * 1024;

class countingSink final : public byteSink {
 public:
  Error write(std::span<const char> data) override {
    count += data.size();
    return {};
  }
  std::uint64_t count = 0;
};

// The decoded size of a member through the extraction's decoders and checks.
Result<std::uint64_t> decodedSize(const backupFile& backup, const archiveEntry& entry,
                                  memberCoding coding, const std::stop_token& stop,
                                  const std::function<void(std::int64_t)>& onRead) {
  countingSink sink;
  std::int64_t processed = 0;
  const std::function<void()> noHook;
  const std::string_view compression = coding == memberCoding::deflate ? kDeflate : kZlib;
  const Error failed =
      writeMember({sink, backup.file(), stop, processed, noHook, entry, compression, 0, 1});
  if (onRead && processed > 0) {
    onRead(processed);
  }
  if (failed) {
    return failed;
  }
  return sink.count;
}

}  // namespace seek

Error memoryWindows::readAt(std::uint64_t offset, std::span<char> buffer) const {
  // Written as a subtraction so that a huge offset cannot wrap: with 100 bytes and offset 90, a
  // 20-byte buffer is refused because only 10 are left.
  if (offset > bytes_.size() || bytes_.size() - offset < buffer.size()) {
    return fail("seek index: a window past the end of the windows");
  }
  std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
  return {};
}

Result<memberCoding> memberCodingOf(const backupFile& backup, const archiveEntry& entry,
                                    std::string_view compression) {
  if (compression.empty() || entry.length == 0 || isStoredAsIs(entry.name)) {
    return memberCoding::stored;
  }
  if (compression == kBzip2) {
    return memberCoding::bzip2;
  }
  if (compression == kDeflate) {
    return memberCoding::deflate;
  }
  std::array<char, 2> magic{};
  const Result<std::size_t> sniffed = backup.file().readAt(entry.offset, magic);
  if (!sniffed.ok()) {
    return sniffed.error();
  }
  if (sniffed.value() < magic.size()) {
    return fail("read %s: unexpected end of file", {messageName(entry.name)});
  }
  // 0x1F 0x8B opens a gzip member. A zlib header cannot look like it, since the low four bits of
  // its first byte are 8 for DEFLATE and those of 0x1F are 15.
  return magic[0] == '\x1F' && magic[1] == '\x8B' ? memberCoding::gzip : memberCoding::zlib;
}

Result<memberIndexed> indexMember(const backupFile& backup, const archiveEntry& entry,
                                  memberCoding coding, std::stop_token stop,
                                  const std::function<void(std::int64_t)>& onRead) {
  const seek::storedBytes bytes{backup.file(), entry.offset, entry.length};
  switch (coding) {
    case memberCoding::stored: {
      memberIndexed stored;
      stored.member.decodedSize = static_cast<std::uint64_t>(entry.length);
      return stored;
    }
    case memberCoding::bzip2:
      return seek::indexBzip2(bytes, stop, onRead);
    case memberCoding::zlib:
    case memberCoding::gzip:
    case memberCoding::deflate: {
      if (entry.length < seek::kSmallStored) {
        const Result<std::uint64_t> size = seek::decodedSize(backup, entry, coding, stop, onRead);
        if (!size.ok()) {
          return size.error();
        }
        // Points lie at least kSeekSpan decoded bytes in, so a shorter member has none and is
        // complete without a second decoding.
        if (size.value() < kSeekSpan) {
          memberIndexed small;
          small.member.coding = coding;
          small.member.decodedSize = size.value();
          return small;
        }
      }
      return seek::indexInflate(bytes, coding, stop, onRead);
    }
  }
  return fail("seek index: unknown coding");
}

void appendMember(seekIndex& index, std::string& windows, memberIndexed indexed) {
  indexed.member.firstPoint = index.points.size();
  indexed.member.pointCount = indexed.points.size();
  // Taken before this member's windows are appended, so it is where they will begin: with 5000
  // bytes already there, a point's window offset 120 becomes 5120. bzip2 points stay as they are,
  // since their window field holds a bit position, as checkIndexed reads it.
  const std::uint64_t base = windows.size();
  for (seekPoint& point : indexed.points) {
    if (indexed.member.coding != memberCoding::bzip2) {
      point.window += base;
    }
    index.points.push_back(point);
  }
  windows += indexed.windows;
  index.members.push_back(indexed.member);
}

// One flag for each point of the whole index, all false at first; none are allocated when trusted
// is set.
seekChecks::seekChecks(std::size_t points, bool trusted)
    : trusted_(trusted), checked_(std::make_unique<std::atomic<bool>[]>(trusted ? 0 : points)) {}

// Holds what the index says of a member against the archive entry, without decoding. The caller
// vouches that member and the member's point range lie inside the index. A compressed member's
// decoded size cannot be told this way; the cursor finds it wrong while decoding.
Error checkIndexed(const backupFile& backup, const archiveEntry& entry,
                   std::string_view compression, const seekIndex& index, std::size_t member) {
  const memberSeek& m = index.members[member];
  const Result<memberCoding> coding = memberCodingOf(backup, entry, compression);
  if (!coding.ok()) {
    return coding.error();
  }
  constexpr std::string_view kFalse = "seek index: %s: %s";
  const std::string name = messageName(entry.name);
  if (coding.value() != m.coding) {
    return fail(kFalse, {name, "another coding than the member's"});
  }
  const auto length = static_cast<std::uint64_t>(entry.length);
  if (m.coding == memberCoding::stored && m.decodedSize != length) {
    return fail(kFalse, {name, "another size than the member's"});
  }
  for (std::uint64_t i = m.firstPoint; i < m.firstPoint + m.pointCount; ++i) {
    const seekPoint& p = index.points[static_cast<std::size_t>(i)];
    const std::uint64_t end = m.coding == memberCoding::bzip2 ? p.window : p.bit + 1;
    // For a DEFLATE member of 1000 bytes bit 7999 passes and bit 8000 does not. The division comes
    // first, so a bit so large that p.bit + 1 wraps to 0 is still refused.
    if (p.bit / 8 >= length || end > length * 8) {
      return fail(kFalse, {name, "a seek point outside the member"});
    }
  }
  return {};
}

// For a compressed member, position_ is the decoded offset the decoder stands at, valid while
// live_ is true. A failed start or decoding step leaves live_ false, so the next read restarts
// instead of going on from a broken state.
class seekCursor::engine {
 public:
  engine(seek::storedBytes bytes, const memberSeek& member, std::span<const seekPoint> points,
         const windowStore& windows, seekChecks* checks)
      : member_(member), points_(points), windows_(windows), checks_(checks) {
    switch (member.coding) {
      case memberCoding::stored:
        stored_ = new seek::storedEngine(bytes);
        decoder_.reset(stored_);
        break;
      case memberCoding::bzip2:
        decoder_ = seek::makeBzip2Engine(bytes, points);
        break;
      default:
        decoder_ = seek::makeInflateEngine(bytes, member.coding, windows);
        break;
    }
  }

  Result<std::size_t> read(std::uint64_t offset, std::span<char> buffer) {
    Result<std::size_t> got = readOnce(offset, buffer);
    // A false index (it showed only now) gives no bytes: they are decoded
    // again from the member's start.
    if (!got.ok() && fromPoint_ && checks_ != nullptr && !checks_->trusted() &&
        !checks_->foundFalse()) {
      checks_->markFalse();
      // The failure has cleared live_, and markFalse keeps restart from using the points, so this
      // decodes from the member's start. It happens once at most, since foundFalse then holds.
      got = readOnce(offset, buffer);
    }
    return got;
  }

  std::uint64_t position() const { return position_; }

 private:
  Result<std::size_t> readOnce(std::uint64_t offset, std::span<char> buffer) {
    if (offset >= member_.decodedSize || buffer.empty()) {
      return std::size_t{0};
    }
    buffer = buffer.first(static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), member_.decodedSize - offset)));
    if (stored_ != nullptr) {
      stored_->seek(offset);
      position_ = offset;
    } else if (!live_ || offset < position_ || pointBetween(position_, offset)) {
      // The decoder cannot step back, so an earlier offset needs a restart; a later one does only
      // if a point on the way saves decoding.
      if (Error e = restart(offset)) {
        return e;
      }
    }
    if (Error e = skipTo(offset)) {
      return e;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
      const std::uint64_t before = position_;
      if (Error e = produce(buffer.subspan(done))) {
        return e;
      }
      done += static_cast<std::size_t>(position_ - before);
    }
    // Only a read that reaches the end can check it; a stored member is left out, as its size is
    // simply its stored length.
    if (stored_ == nullptr && position_ == member_.decodedSize) {
      if (Error e = endsHere()) {
        return e;
      }
    }
    return done;
  }

  // Decoded bytes before the offset are decoded and dropped (the buffer is
  // never read, so it is not cleared).
  Error skipTo(std::uint64_t offset) {
    std::array<char, seek::kChunkSize> drop;
    while (position_ < offset) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(drop.size(), offset - position_));
      if (Error e = produce(std::span(drop).first(want))) {
        return e;
      }
    }
    return {};
  }

  // A member that decodes on past its indexed size would be shown cut short.
  Error endsHere() {
    char more = 0;
    const Result<std::size_t> got = decoder_->produce(std::span(&more, 1));
    // The probe took the decoder to the end or beyond position_, so the next read has to restart
    // even when all is well.
    live_ = false;
    if (!got.ok()) {
      return got.error();
    }
    if (got.value() != 0) {
      if (checks_ != nullptr) {
        checks_->markFalse();
      }
      return fail("seek index: the member decodes past its indexed size");
    }
    return {};
  }

  // Whether a seek point lies in (from, to]: resuming there beats decoding on.
  bool pointBetween(std::uint64_t from, std::uint64_t to) const {
    if (untrusted()) {
      return false;
    }
    // Finds the first point after from; points must ascend by decoded. With points at 100, 200 and
    // 300, going from 150 to 250 finds 200 and restarts there, while going to 180 decodes on.
    const auto it =
        std::upper_bound(points_.begin(), points_.end(), from,
                         [](std::uint64_t v, const seekPoint& p) { return v < p.decoded; });
    return it != points_.end() && it->decoded <= to;
  }

  // Whether the points are not to be used: the index has been found false.
  bool untrusted() const { return checks_ != nullptr && checks_->foundFalse(); }

  Error restart(std::uint64_t offset) {
    live_ = false;
    const auto it =
        std::upper_bound(points_.begin(), points_.end(), offset,
                         [](std::uint64_t v, const seekPoint& p) { return v < p.decoded; });
    // The number of points at or before offset: with points at 100, 200 and 300, offset 250 gives
    // 2, so the point at index 1 is used, and 0 means the member's start.
    const std::size_t at = static_cast<std::size_t>(it - points_.begin());
    if (at == 0 || untrusted()) {
      return startAt(nullptr);
    }
    const std::size_t point = at - 1;
    const std::size_t number = static_cast<std::size_t>(member_.firstPoint) + point;
    // bzip2 points carry no window, so there is nothing to compare.
    if (checks_ == nullptr || checks_->checked(number) || member_.coding == memberCoding::bzip2) {
      return startAt(&points_[point]);
    }
    // Its window is checked against the bytes decoded up to it, from the
    // point before (whose own window, if false, shows in them too).
    if (Error e = startAt(point == 0 ? nullptr : &points_[point - 1])) {
      return e;
    }
    const seekPoint& p = points_[point];
    const Result<std::string> window = seek::pointWindow(windows_, p, member_.coding);
    std::string seen(window.ok() ? window.value().size() : 0, '\0');
    // The order matters: the size tests come before the subtraction, which could otherwise wrap,
    // and before any decoding. For a point at 100000 the window must be 32768 bytes, so decoding
    // skips to 67232 and fills seen with the rest up to the point.
    const bool agrees = window.ok() && seen.size() <= p.decoded &&
                        seen.size() == std::min<std::uint64_t>(p.decoded, 32768) &&
                        !skipTo(p.decoded - seen.size()) && !fill(seen) && seen == window.value();
    if (!agrees) {
      checks_->markFalse();
      return startAt(nullptr);
    }
    // The decoder now stands exactly at the point, so reading goes on without a restart, and later
    // restarts use the point at once.
    checks_->markChecked(number);
    return {};
  }

  Error startAt(const seekPoint* point) {
    live_ = false;
    if (Error e = decoder_->start(point)) {
      return e;
    }
    position_ = point == nullptr ? 0 : point->decoded;
    fromPoint_ = point != nullptr;
    live_ = true;
    return {};
  }

  Error fill(std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const std::uint64_t before = position_;
      if (Error e = produce(std::span(bytes).subspan(done))) {
        return e;
      }
      done += static_cast<std::size_t>(position_ - before);
    }
    return {};
  }

  // Decodes at least one byte into buffer, failing at an early end.
  Error produce(std::span<char> buffer) {
    const Result<std::size_t> got = decoder_->produce(buffer);
    if (!got.ok()) {
      live_ = false;
      return got.error();
    }
    // Callers ask only for bytes below the indexed size and with a non-empty buffer, so 0 means
    // the member is shorter than indexed.
    if (got.value() == 0) {
      live_ = false;
      return fail("seek index: the member ends before its indexed size");
    }
    position_ += got.value();
    return {};
  }

  const memberSeek& member_;
  std::span<const seekPoint> points_;
  const windowStore& windows_;
  seekChecks* checks_;
  std::unique_ptr<seek::seekEngine> decoder_;
  seek::storedEngine* stored_ = nullptr;  // decoder_, when the member is stored
  std::uint64_t position_ = 0;
  bool live_ = false;
  bool fromPoint_ = false;  // the decoding started at a seek point
};

seekCursor::seekCursor(const backupFile& backup, const archiveEntry& entry, const seekIndex& index,
                       std::size_t member, const windowStore& windows, seekChecks* checks)
    : backup_(backup), entry_(entry), member_(index.members[member]) {
  // The engine keeps views into index.members and index.points and a reference to windows, so all
  // must outlive the cursor, and neither list may be appended to meanwhile.
  const std::span<const seekPoint> points =
      std::span(index.points)
          .subspan(static_cast<std::size_t>(member_.firstPoint),
                   static_cast<std::size_t>(member_.pointCount));
  engine_ =
      std::make_unique<engine>(seek::storedBytes{backup_.file(), entry_.offset, entry_.length},
                               member_, points, windows, checks);
}

// Defined here because the unique_ptr needs the complete engine type to delete it.
seekCursor::~seekCursor() = default;

Result<std::size_t> seekCursor::read(std::uint64_t offset, std::span<char> buffer) {
  return engine_->read(offset, buffer);
}

std::uint64_t seekCursor::position() const {
  return engine_->position();
}

}  // namespace kivpak
