// Jobs run one at a time, in the order they were queued, by at most one
// runtime task at a time (started when the first job arrives, ending when
// the queue is empty). Used for the actions of the dictation key and of the
// trackpad click, so a release or cancel never overtakes its press.
// Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/app.hpp"

namespace korvale::dictation {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  using Job = std::function<void(const fw::AppHandle&)>;

  // Queues `job`; it runs after every job queued before it, while the app lives.
  void push(const fw::AppHandle& app, Job job);

 private:
  void drain(const fw::WeakAppHandle& weak);

  std::mutex mu_;
  std::deque<Job> jobs_;
  bool draining_ = false;
};

}  // namespace korvale::dictation
