// Events from the core to the front end ("domain://name" with a JSON payload)
// and to native listeners.
//
// Delivery is synchronous on the emitting thread, in emit order: every sink
// (window transports, the test recorder) and every native listener of that
// name is called before `emit` returns. Handlers run without any bus lock
// held, so they may emit or unlisten themselves. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace korvale::fw {

struct EmittedEvent {
  std::string name;
  Json payload;
  std::optional<std::string> target;  // nullopt: every window
  std::vector<std::string> recipients;  // window labels that received it
};

using ListenerId = uint64_t;
using EventHandler = std::function<void(const Json& payload)>;
using EventSink = std::function<void(const EmittedEvent&)>;

class EventBus {
 public:
  // `labels` answers the windows that exist now, in creation order.
  explicit EventBus(std::function<std::vector<std::string>()> labels) : labels_(std::move(labels)) {}

  void emit(std::string_view name, const Json& payload);
  void emit_to(std::string_view label, std::string_view name, const Json& payload);

  ListenerId listen(std::string name, EventHandler handler);
  void unlisten(ListenerId id);

  // Sinks see every emitted event (with its target and recipients).
  ListenerId add_sink(EventSink sink);
  void remove_sink(ListenerId id);

 private:
  void deliver(EmittedEvent ev);

  std::function<std::vector<std::string>()> labels_;
  std::mutex mu_;
  ListenerId next_id_ = 1;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
  std::map<ListenerId, EventSink> sinks_;
};

}  // namespace korvale::fw
