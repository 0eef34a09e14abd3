#include "modules/dictation/serial_queue.hpp"

namespace korvale::dictation {

void SerialQueue::push(const fw::AppHandle& app, Job job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (draining_) return;
    draining_ = true;
  }
  app.runtime().spawn_detached([self = shared_from_this(), weak = app.downgrade()] { self->drain(weak); });
}

void SerialQueue::drain(const fw::WeakAppHandle& weak) {
  for (;;) {
    Job next;
    {
      std::lock_guard lock(mu_);
      if (jobs_.empty()) {
        draining_ = false;
        return;
      }
      next = std::move(jobs_.front());
      jobs_.pop_front();
    }
    auto app = weak.upgrade();
    if (!app) {
      std::lock_guard lock(mu_);
      jobs_.clear();
      draining_ = false;
      return;
    }
    next(*app);
  }
}

}  // namespace korvale::dictation
