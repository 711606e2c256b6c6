// Worker threads for bridge calls that only touch the disk, so the main loop stays free.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wobblet {

class CallWorkers {
 public:
  explicit CallWorkers(size_t threads);
  ~CallWorkers();  // Shutdown()
  CallWorkers(const CallWorkers&) = delete;
  CallWorkers& operator=(const CallWorkers&) = delete;

  // Queues `job`; false (and `job` never runs) once shut down.
  bool Submit(std::function<void()> job);

  // Stops taking jobs, drops those not yet started, waits for those running and joins the
  // threads: afterwards no job runs or will run. Idempotent.
  void Shutdown();

 private:
  void Loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace wobblet
