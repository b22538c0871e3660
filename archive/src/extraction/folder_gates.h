#pragma once
// Room for a few writers at a time in each folder. A file system makes the
// files of one folder one at a time (Linux holds the folder's lock for each
// one), so more workers making files there only wait for it, and Linux
// waits by spinning: 100,000 small files in folders of a thousand took
// fifteen workers 22 s of processor time, three at a time in a folder 8 s,
// and no longer. Three, not two: two held back folders of larger files,
// whose decoding is worth more workers.
// Writers go in in the order they were given their places, archive order:
// the job takes members in that order, and one let in ahead of an earlier
// one would keep the job waiting.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

namespace kivpak {

// A mutex and a condition variable, not an atomic's wait: on Windows the C++
// library's atomic waits (and latches, built on them) can miss a wake-up.
class folderGates {
  struct room {
    std::mutex mu;
    std::condition_variable turn;
    std::uint64_t next = 0;  // the next place in line
    std::uint64_t left = 0;  // the places given back
  };

 public:
  static constexpr std::uint64_t kWritersPerFolder = 3;

  // A place in a folder's line; given back when it goes, gone in or not, so
  // that those behind it go on.
  class pass {
   public:
    pass(pass&& other) noexcept
        : room_(std::exchange(other.room_, nullptr)), place_(other.place_) {}
    pass(const pass&) = delete;
    pass& operator=(const pass&) = delete;
    pass& operator=(pass&&) = delete;
    ~pass() {
      if (room_ != nullptr) {
        {
          const std::lock_guard lock(room_->mu);
          ++room_->left;
        }
        room_->turn.notify_all();
      }
    }

    // Waits until fewer than kWritersPerFolder of the places before it are
    // still held.
    void goIn() const {
      std::unique_lock lock(room_->mu);
      room_->turn.wait(lock, [this] { return place_ < room_->left + kWritersPerFolder; });
    }

   private:
    friend class folderGates;
    pass(room& r, std::uint64_t place) : room_(&r), place_(place) {}
    room* room_;
    std::uint64_t place_;
  };

  // A place in folder's line, behind every place given before. Folders share
  // lines by their names' hash: two at once in one line only wait for each
  // other a little more.
  pass line(std::string_view folder) {
    room& r = rooms_[std::hash<std::string_view>{}(folder) % rooms_.size()];
    const std::lock_guard lock(r.mu);
    return pass(r, r.next++);
  }

 private:
  std::array<room, 64> rooms_;
};

}  // namespace kivpak
