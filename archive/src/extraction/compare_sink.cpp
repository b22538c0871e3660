/*
 * Compares streamed bytes with an existing file piece by piece and hands over to another sink at
 * the first difference. write advances compared_, the length of the equal part, until divergeAt
 * asks the callback for a sink; later writes then skip the comparison. finish must follow the last
 * write, since only it notices bytes left over in the file.
 */
#include "extraction/compare_sink.h"

#include <algorithm>
#include <cstring>

#include "archive/messages.h"

namespace kivpak {

const Error& errDiffers() {
  static const Error differs = fail(msg::kBytesDiffer);
  return differs;
}

Error compareSink::divergeAt(std::int64_t equalBytes) {
  // Set before the callback runs, so that even when it fails no later write resumes comparing.
  diverged_ = true;
  Result<byteSink*> rest = diverge_ ? diverge_(equalBytes) : Result<byteSink*>(nullptr);
  if (!rest.ok()) {
    return rest.error();
  }
  rest_ = rest.value();
  if (rest_ == nullptr) {
    stopped_ = true;
    return errDiffers();
  }
  return {};
}

Error compareSink::write(std::span<const char> data) {
  if (diverged_) {
    return rest_ != nullptr ? rest_->write(data) : errDiffers();
  }
  // One buffer for every member a thread compares: most are small, and a
  // buffer of their own would cost more than reading them.
  thread_local std::vector<char> buffer;
  std::size_t same = 0;
  while (same < data.size() && compared_ < fileSize_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
        fileSize_ - compared_, static_cast<std::int64_t>(data.size() - same)));
    buffer.resize(std::max(buffer.size(), want));
    const Result<std::size_t> got = file_.readAt(compared_, std::span<char>(buffer.data(), want));
    if (!got.ok()) {
      fileFailed_ = true;
      return got.error();
    }
    if (got.value() == 0) {
      break;  // the file became shorter meanwhile
    }
    const std::size_t n = got.value();
    const char* decoded = data.data() + same;
    std::size_t equalHere = n;
    if (std::memcmp(decoded, buffer.data(), n) != 0) {
      equalHere = static_cast<std::size_t>(
          std::mismatch(decoded, decoded + n, buffer.data()).first - decoded);
    }
    // If 4 bytes were read and the third differs, both counts grow by 2, and the rest begins with
    // the differing byte.
    compared_ += static_cast<std::int64_t>(equalHere);
    same += equalHere;
    if (equalHere < n) {
      break;
    }
  }
  if (same == data.size()) {
    return {};
  }
  if (Error e = divergeAt(compared_)) {
    return e;
  }
  return rest_->write(data.subspan(same));
}

Error compareSink::finish() {
  // A 7-byte member against a 10-byte file gets here with compared_ at 7.
  if (!diverged_ && compared_ != fileSize_) {
    return divergeAt(compared_);
  }
  return {};
}

}  // namespace kivpak
