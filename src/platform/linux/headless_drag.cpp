// The Linux drag facility: records each session begun.
#include <mutex>

#include "platform/drag.hpp"

namespace korvale::platform {

namespace {

class Recorder final : public DragSessions {
 public:
  void begin(DragSession session) override {
    std::lock_guard lock(mu_);
    sessions_.push_back(std::move(session));
  }
  std::vector<DragSession> recorded() const override {
    std::lock_guard lock(mu_);
    return sessions_;
  }
  void reset() {
    std::lock_guard lock(mu_);
    sessions_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<DragSession> sessions_;
};

// Process-wide like the system's drag service it stands in for, and never
// destroyed: a worker of an application still running at exit may record one.
Recorder& recorder() {
  static Recorder* r = new Recorder();
  return *r;
}

}  // namespace

DragSessions& drag_sessions() { return recorder(); }

namespace testing::drags {
void reset() { recorder().reset(); }
}  // namespace testing::drags

}  // namespace korvale::platform
