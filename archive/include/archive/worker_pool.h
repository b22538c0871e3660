#pragma once
// A fixed set of threads that run tasks in the order given.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/threads.h"

namespace kivpak {

class workerPool {
 public:
  // Starts up to threads threads: as many as the system gives, which may be
  // none (see size()). Never throws.
  explicit workerPool(unsigned threads) {
    try {
      threads_.reserve(threads);
    } catch (...) {
      return;
    }
    for (unsigned i = 0; i < threads; ++i) {
      Result<std::thread> started = tryStartThread([this] { work(); });
      if (!started.ok()) {
        break;  // a limit: later starts would fail too
      }
      threads_.push_back(std::move(started).value());
    }
  }
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;
  // Runs what is queued, then joins the threads.
  ~workerPool() {
    {
      const std::lock_guard lock(mu_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) {
      t.join();
    }
  }

  // The threads running tasks. With none, run() must not be called.
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // Queues a task. A task reports its own failures: whatever it throws is
  // dropped, so that it cannot end the program. May throw std::bad_alloc,
  // leaving task unqueued.
  void run(std::function<void()> task) {
    {
      const std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (...) {
      }
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kivpak
