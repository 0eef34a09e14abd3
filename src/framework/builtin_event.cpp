// "plugin:event|…": events from pages, and the listeners pages register.
#include <mutex>

#include <fmt/core.h>

#include "framework/builtin_args.hpp"
#include "framework/builtin_commands.hpp"

namespace korvale::fw::builtin {

namespace {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The event name every event command starts with.
Result<void> read_event(ArgReader& r, std::string& event) {
  r.required("event", event);
  if (!valid_event_name(event))
    return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names");
  return {};
}

struct EmitArgs {
  std::string event;
  std::optional<Json> payload;
  static Result<EmitArgs> read(ArgReader& r) {
    EmitArgs a;
    if (auto ok = read_event(r, a.event); !ok) return fail(ok.error());
    r.optional("payload", a.payload);
    return a;
  }
};

struct EmitToArgs {
  std::string event;
  std::optional<std::string> label;  // none: every window
  std::optional<Json> payload;
  static Result<EmitToArgs> read(ArgReader& r) {
    EmitToArgs a;
    if (auto ok = read_event(r, a.event); !ok) return fail(ok.error());
    // The target is a label, or {kind, label}; kind "Any" means every window.
    std::optional<Json> target;
    r.optional("target", target);
    r.optional("payload", a.payload);
    if (!target) return fail("missing required key target");
    const Json& t = *target;
    if (t.is_string()) {
      a.label = t.get<std::string>();
    } else if (t.is_object()) {
      bool any = t.contains("kind") && t["kind"] == "Any";
      if (!any) {
        if (!t.contains("label") || !t["label"].is_string()) return fail("invalid target: expected a label");
        a.label = t["label"].get<std::string>();
      }
    } else {
      return fail("invalid target: expected a label");
    }
    return a;
  }
};

struct ListenArgs {
  std::string event;
  static Result<ListenArgs> read(ArgReader& r) {
    ListenArgs a;
    if (auto ok = read_event(r, a.event); !ok) return fail(ok.error());
    return a;
  }
};

struct UnlistenArgs {
  std::uint64_t event_id = 0;
  static Result<UnlistenArgs> read(ArgReader& r) {
    UnlistenArgs a;
    r.required("eventId", a.event_id);
    return a;
  }
};

// Page listeners by id. One registered through a connection belongs to it and
// goes when it closes. Each app has its own; a connection's close hook holds
// it weakly, so a connection closing after its app is gone finds nothing.
struct ListenerEntry {
  PageListener listener;
  std::weak_ptr<CallerScope> caller;
  uint64_t hook = 0;
};
struct ListenerRegistry {
  std::mutex mu;
  uint64_t next = 1;
  std::map<uint64_t, ListenerEntry> by_id;
};
struct PageListeners {
  std::shared_ptr<ListenerRegistry> registry = std::make_shared<ListenerRegistry>();
};
const std::shared_ptr<ListenerRegistry>& listeners(const AppHandle& app) {
  return app.state_or_default<PageListeners>().registry;
}

// More than any page registers; bounds what one connection can pile up.
constexpr size_t kMaxListenersPerCaller = 65536;

void drop_listener(ListenerRegistry& r, uint64_t id) {
  ListenerEntry gone;
  {
    std::lock_guard lock(r.mu);
    auto it = r.by_id.find(id);
    if (it == r.by_id.end()) return;
    gone = std::move(it->second);
    r.by_id.erase(it);
  }
  if (auto scope = gone.caller.lock()) scope->forget(gone.hook);
}

}  // namespace

void add_event(Bodies& m) {
  m["event|emit"] = with_args<EmitArgs>([](const AppHandle& app, const Invocation&, const EmitArgs& a) -> Result<Json> {
    app.emit(a.event, a.payload.value_or(nullptr));
    return nullptr;
  });
  m["event|emit_to"] =
      with_args<EmitToArgs>([](const AppHandle& app, const Invocation&, const EmitToArgs& a) -> Result<Json> {
        if (a.label)
          app.emit_to(*a.label, a.event, a.payload.value_or(nullptr));
        else
          app.emit(a.event, a.payload.value_or(nullptr));
        return nullptr;
      });
  m["event|listen"] =
      with_args<ListenArgs>([](const AppHandle& app, const Invocation& inv, const ListenArgs& a) -> Result<Json> {
        if (inv.caller && inv.caller->hooks() >= kMaxListenersPerCaller) return fail("too many event listeners");
        const auto& r = listeners(app);
        uint64_t id = 0;
        {
          std::lock_guard lock(r->mu);
          id = r->next++;
          r->by_id.emplace(id, ListenerEntry{PageListener{inv.window, a.event}, inv.caller, 0});
        }
        if (inv.caller) {
          auto hook = inv.caller->on_close([weak = std::weak_ptr<ListenerRegistry>(r), id] {
            if (auto reg = weak.lock()) drop_listener(*reg, id);
          });
          if (!hook) {
            drop_listener(*r, id);
            return fail("the caller is gone");
          }
          std::lock_guard lock(r->mu);
          if (auto it = r->by_id.find(id); it != r->by_id.end()) it->second.hook = *hook;
        }
        return id;
      });
  m["event|unlisten"] =
      with_args<UnlistenArgs>([](const AppHandle& app, const Invocation&, const UnlistenArgs& a) -> Result<Json> {
        drop_listener(*listeners(app), a.event_id);
        return nullptr;
      });
}

std::optional<PageListener> page_listener(const AppHandle& app, uint64_t id) {
  auto& r = *listeners(app);
  std::lock_guard lock(r.mu);
  auto it = r.by_id.find(id);
  if (it == r.by_id.end()) return std::nullopt;
  return it->second.listener;
}

size_t page_listener_count(const AppHandle& app) {
  auto& r = *listeners(app);
  std::lock_guard lock(r.mu);
  return r.by_id.size();
}

}  // namespace korvale::fw::builtin
