// The headless trackpad: contact frames and clicks come from
// platform::testing::trackpad.
#include "platform/trackpad.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include "platform/permissions.hpp"

namespace korvale::platform::trackpad {

namespace {

class HeadlessClickTap;

struct Registry {
  std::mutex mu;
  std::vector<ContactCallback> contacts;
  std::vector<HeadlessClickTap*> taps;
};

Registry& registry() {
  static Registry r;
  return r;
}

struct Pending {
  Click click;
  std::promise<bool> swallowed;
};

class HeadlessClickTap final : public ClickTap {
 public:
  explicit HeadlessClickTap(ClickCallback cb) : cb_(std::move(cb)) {
    std::lock_guard lock(registry().mu);
    registry().taps.push_back(this);
  }
  ~HeadlessClickTap() override {
    {
      std::lock_guard lock(registry().mu);
      auto& v = registry().taps;
      v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    std::lock_guard lock(mu_);
    for (auto& p : queue_) p->swallowed.set_value(false);
  }

  void run(std::stop_token stop) override {
    while (!stop.stop_requested()) {
      std::deque<std::shared_ptr<Pending>> batch;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, stop, [&] { return !queue_.empty(); });
        batch.swap(queue_);
      }
      for (auto& p : batch) p->swallowed.set_value(cb_(p->click));
    }
  }

  void enable() override {}

  std::future<bool> push(const Click& c) {
    auto p = std::make_shared<Pending>();
    p->click = c;
    auto f = p->swallowed.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(p));
    }
    cv_.notify_one();
    return f;
  }

 private:
  ClickCallback cb_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::shared_ptr<Pending>> queue_;
};

}  // namespace

bool watch_contacts(ContactCallback cb) {
  std::lock_guard lock(registry().mu);
  registry().contacts.push_back(std::move(cb));
  return true;
}

Result<std::shared_ptr<ClickTap>> create_click_tap(ClickCallback cb) {
  if (!platform::permissions::accessibility_trusted()) return fail("event tap unavailable");
  return std::shared_ptr<ClickTap>(std::make_shared<HeadlessClickTap>(std::move(cb)));
}

}  // namespace korvale::platform::trackpad

namespace korvale::platform::testing::trackpad {

namespace tp = platform::trackpad;

void set_fingers(uint32_t fingers) {
  std::vector<tp::ContactCallback> callbacks;
  {
    std::lock_guard lock(tp::registry().mu);
    callbacks = tp::registry().contacts;
  }
  for (auto& cb : callbacks) cb(fingers);
}

bool click(const tp::Click& c) {
  std::future<bool> answer;
  {
    std::lock_guard lock(tp::registry().mu);
    if (tp::registry().taps.empty()) return false;
    answer = tp::registry().taps.front()->push(c);
  }
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
  return answer.get();
}

size_t live_taps() {
  std::lock_guard lock(tp::registry().mu);
  return tp::registry().taps.size();
}

void reset() {
  std::lock_guard lock(tp::registry().mu);
  tp::registry().contacts.clear();
}

}  // namespace korvale::platform::testing::trackpad
