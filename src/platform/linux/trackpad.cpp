// The headless trackpad: contact frames and clicks come from
// platform::testing::trackpad, through the hub they are given.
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
}  // namespace

class Hub {
 public:
  std::mutex mu;
  std::vector<ContactCallback> contacts;
  // In the order they were made; a tap leaves when it goes.
  std::vector<std::weak_ptr<HeadlessClickTap>> taps;
};

namespace {

struct Pending {
  Click click;
  std::promise<bool> swallowed;
};

class HeadlessClickTap final : public ClickTap {
 public:
  HeadlessClickTap(std::shared_ptr<Hub> hub, ClickCallback cb) : hub_(std::move(hub)), cb_(std::move(cb)) {}
  ~HeadlessClickTap() override {
    {
      std::lock_guard lock(hub_->mu);
      std::erase_if(hub_->taps, [](const std::weak_ptr<HeadlessClickTap>& t) { return t.expired(); });
    }
    std::deque<std::shared_ptr<Pending>> left;
    {
      std::lock_guard lock(mu_);
      left.swap(queue_);
    }
    for (auto& p : left) p->swallowed.set_value(false);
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
  const std::shared_ptr<Hub> hub_;
  ClickCallback cb_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::shared_ptr<Pending>> queue_;
};

}  // namespace

std::shared_ptr<Hub> make_hub() { return std::make_shared<Hub>(); }

bool watch_contacts(Hub& hub, ContactCallback cb) {
  std::lock_guard lock(hub.mu);
  hub.contacts.push_back(std::move(cb));
  return true;
}

Result<std::shared_ptr<ClickTap>> create_click_tap(const std::shared_ptr<Hub>& hub, ClickCallback cb) {
  if (!platform::permissions::accessibility_trusted()) return fail("event tap unavailable");
  auto tap = std::make_shared<HeadlessClickTap>(hub, std::move(cb));
  {
    std::lock_guard lock(hub->mu);
    hub->taps.push_back(tap);
  }
  return std::shared_ptr<ClickTap>(std::move(tap));
}

}  // namespace korvale::platform::trackpad

namespace korvale::platform::testing::trackpad {

void set_fingers(tp::Hub& hub, uint32_t fingers) {
  std::vector<tp::ContactCallback> callbacks;
  {
    std::lock_guard lock(hub.mu);
    callbacks = hub.contacts;
  }
  for (auto& cb : callbacks) cb(fingers);
}

bool click(tp::Hub& hub, const tp::Click& c) {
  std::shared_ptr<tp::HeadlessClickTap> tap;
  {
    std::lock_guard lock(hub.mu);
    for (auto& t : hub.taps)
      if ((tap = t.lock())) break;
  }
  if (!tap) return false;
  std::future<bool> answer = tap->push(c);
  tap.reset();
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
  return answer.get();
}

size_t live_taps(tp::Hub& hub) {
  std::lock_guard lock(hub.mu);
  return static_cast<size_t>(
      std::count_if(hub.taps.begin(), hub.taps.end(), [](const auto& t) { return !t.expired(); }));
}

void reset(tp::Hub& hub) {
  std::vector<tp::ContactCallback> dropped;
  {
    std::lock_guard lock(hub.mu);
    dropped.swap(hub.contacts);
  }
}

}  // namespace korvale::platform::testing::trackpad
