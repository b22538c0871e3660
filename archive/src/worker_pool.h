/*
 * Queues tasks under one mutex and lets the threads take them from the front, so tasks start in
 * order but may finish in another. run adds a task and wakes one thread. The destructor sets
 * stopping_, and the threads leave once the queue is empty.
 */
#pragma once
// A fixed set of threads that run tasks in the order given.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivpak {

class workerPool {
 public:
  explicit workerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { work(); });
    }
  }
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;
  // Runs what is queued, then joins the threads.
  ~workerPool() {
    {
      const std::lock_guard lock(mu_);
      // Set under the lock, or a thread between its check and its sleep would miss the wake-up.
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) {
      t.join();
    }
  }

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
      // Run without the lock, so that other threads can take tasks and a task may itself call run.
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kivpak
