/*
 * Runs queued jobs on a fixed set of threads. Submit appends under mutex_ and wakes one worker,
 * Loop takes jobs in order of arrival, and Shutdown sets stopping_ before it wakes and joins the
 * workers.
 */
#include "call_workers.h"

namespace wobblet {

CallWorkers::CallWorkers(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

CallWorkers::~CallWorkers() { Shutdown(); }

bool CallWorkers::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void CallWorkers::Shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  // Dropped jobs are destroyed here, on the caller's thread, after every worker has ended.
}

void CallWorkers::Loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so a slow job holds up neither Submit nor the other workers.
    job();
  }
}

}  // namespace wobblet
