// The headless keyboard watch: events come from platform::testing::key_tap.
#include "platform/key_tap.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/permissions.hpp"

namespace korvale::platform::key_tap {

namespace {

class HeadlessTap;

struct Registry {
  std::mutex mu;
  std::vector<HeadlessTap*> taps;
  std::atomic<size_t> enables{0};
};

Registry& registry() {
  static Registry r;
  return r;
}

class HeadlessTap final : public Tap {
 public:
  explicit HeadlessTap(Callback cb) : cb_(std::move(cb)) {
    std::lock_guard lock(registry().mu);
    registry().taps.push_back(this);
  }
  ~HeadlessTap() override {
    std::lock_guard lock(registry().mu);
    auto& v = registry().taps;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }

  void run(std::stop_token stop) override {
    while (!stop.stop_requested()) {
      std::deque<Event> batch;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, stop, [&] { return !queue_.empty(); });
        batch.swap(queue_);
      }
      for (const auto& e : batch) cb_(e);
    }
  }

  void enable() override { ++registry().enables; }

  void push(const Event& e) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(e);
    }
    cv_.notify_one();
  }

 private:
  Callback cb_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Event> queue_;
};

}  // namespace

Result<std::shared_ptr<Tap>> create(Callback callback) {
  if (!platform::permissions::accessibility_trusted()) return fail("event tap unavailable");
  return std::shared_ptr<Tap>(std::make_shared<HeadlessTap>(std::move(callback)));
}

}  // namespace korvale::platform::key_tap

namespace korvale::platform::testing::key_tap {

namespace kt = platform::key_tap;

size_t deliver(const kt::Event& event) {
  auto& r = kt::registry();
  std::lock_guard lock(r.mu);
  for (auto* t : r.taps) t->push(event);
  return r.taps.size();
}

size_t live_taps() {
  auto& r = kt::registry();
  std::lock_guard lock(r.mu);
  return r.taps.size();
}

size_t enables() { return kt::registry().enables.load(); }

Result<kt::Event> parse(const Json& args) {
  if (!args.is_object()) return fail("key: expected an object");
  kt::Event e;
  const Json type = args.value("type", Json());
  if (type == "key_down")
    e.type = kt::EventType::KeyDown;
  else if (type == "flags_changed")
    e.type = kt::EventType::FlagsChanged;
  else if (type == "tap_disabled")
    e.type = kt::EventType::TapDisabled;
  else
    return fail("key: type: expected \"key_down\", \"flags_changed\" or \"tap_disabled\"");
  if (args.contains("code")) {
    const Json& c = args["code"];
    if (!c.is_number_unsigned() || c.get<uint64_t>() > 0xFFFF) return fail("key: code: expected 0 to 65535");
    e.code = static_cast<uint16_t>(c.get<uint64_t>());
  }
  if (args.contains("flags")) {
    const Json& f = args["flags"];
    if (!f.is_number_unsigned()) return fail("key: flags: expected an unsigned integer");
    e.flags = f.get<uint64_t>();
  }
  if (args.contains("own")) {
    if (!args["own"].is_boolean()) return fail("key: own: expected a boolean");
    e.own = args["own"].get<bool>();
  }
  return e;
}

}  // namespace korvale::platform::testing::key_tap
