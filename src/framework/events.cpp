#include "framework/events.hpp"

#include <algorithm>

namespace korvale::fw {

void EventBus::emit(std::string_view name, const Json& payload) {
  EmittedEvent ev{std::string(name), payload, std::nullopt, labels_ ? labels_() : std::vector<std::string>{}};
  deliver(std::move(ev));
}

void EventBus::emit_to(std::string_view label, std::string_view name, const Json& payload) {
  std::vector<std::string> recipients;
  if (labels_) {
    auto all = labels_();
    if (std::find(all.begin(), all.end(), label) != all.end()) recipients.emplace_back(label);
  }
  EmittedEvent ev{std::string(name), payload, std::string(label), std::move(recipients)};
  deliver(std::move(ev));
}

void EventBus::deliver(EmittedEvent ev) {
  std::vector<EventSink> sinks;
  std::vector<std::pair<ListenerId, EventHandler>> handlers;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : sinks_) sinks.push_back(s);
    if (!ev.target) {
      for (auto& [id, l] : listeners_)
        if (l.first == ev.name) handlers.emplace_back(id, l.second);
    }
  }
  for (auto& s : sinks) s(ev);
  for (auto& [id, h] : handlers) {
    {
      // Skip a listener removed by an earlier handler of this same event.
      std::lock_guard lock(mu_);
      if (!listeners_.count(id)) continue;
    }
    h(ev.payload);
  }
}

ListenerId EventBus::listen(std::string name, EventHandler handler) {
  std::lock_guard lock(mu_);
  ListenerId id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(name), std::move(handler)));
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

ListenerId EventBus::add_sink(EventSink sink) {
  std::lock_guard lock(mu_);
  ListenerId id = next_id_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void EventBus::remove_sink(ListenerId id) {
  std::lock_guard lock(mu_);
  sinks_.erase(id);
}

}  // namespace korvale::fw
