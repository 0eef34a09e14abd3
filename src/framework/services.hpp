// Service slots: the replaceable neighbours of a module, one set per app.
//
// A module that reaches time, the network, an engine, the platform, or a
// module the layer order puts above it, does so through a struct of its own
// named `Services`:
//   - every member is a callable (or a plain value such as a timing) commented
//     as a contract;
//   - `static Services defaults()` gives the real neighbours; a member whose
//     real implementation sits above the module has no default and is filled
//     by the wiring at start-up (start-up refuses to run with one left empty);
//   - the module reads its set with `fw::services<Services>(app)` and changes
//     it with `fw::edit_services<Services>(app, fn)` (most modules re-export
//     both as `services(app)` and `edit_services(app, fn)`);
//   - tests change it for a scope with `fw::ScopedServices<Services>`, which
//     puts the previous set back on every path out of the scope.
//
// Thread-safety: a set, once published, is never changed. Readers take a
// snapshot (a shared pointer to an immutable set, or a copy of it) under a
// short lock and call through it without any lock; an edit copies the current
// set, changes the copy with no lock held, and publishes it only if no other
// edit was published meanwhile (otherwise it starts again from the newer set).
// So a worker never sees a set half changed, and concurrent edits are never
// lost.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/app.hpp"

namespace korvale::fw {

template <class S>
concept ServiceSet = std::copy_constructible<S> && requires {
  { S::defaults() } -> std::same_as<S>;
};

// The holder of one app's set of type S. Made with `S::defaults()` on first
// use (so every app, and so every test's app, starts from the real
// neighbours).
template <ServiceSet S>
class ServiceCell {
 public:
  ServiceCell() : current_(std::make_shared<const S>(S::defaults())) {}

  // The set in place now; it never changes while the caller holds it.
  std::shared_ptr<const S> snapshot() const {
    std::lock_guard lock(mu_);
    return current_;
  }

  // Applies `fn` to a copy of the current set and publishes the result. When
  // another edit is published while `fn` runs, `fn` runs again on the newer
  // set, so it must only change the set it is given.
  void edit(const std::function<void(S&)>& fn) {
    for (;;) {
      auto base = snapshot();
      auto next = std::make_shared<S>(*base);
      fn(*next);
      std::shared_ptr<const S> replaced;
      {
        std::lock_guard lock(mu_);
        if (current_ != base) continue;
        replaced = std::exchange(current_, std::move(next));
      }
      return;  // `replaced` is released here, with no lock held
    }
  }

  // Puts `set` in place whatever the current one is; answers the previous.
  std::shared_ptr<const S> exchange(std::shared_ptr<const S> set) {
    std::lock_guard lock(mu_);
    return std::exchange(current_, std::move(set));
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const S> current_;  // never null
};

template <ServiceSet S>
ServiceCell<S>& service_cell(const AppHandle& app) {
  return app.state_or_default<ServiceCell<S>>();
}

// The app's set, as a snapshot that stays whole however it is edited later.
template <ServiceSet S>
std::shared_ptr<const S> services_snapshot(const AppHandle& app) {
  return service_cell<S>(app).snapshot();
}

// A copy of the app's set.
template <ServiceSet S>
S services(const AppHandle& app) {
  return *services_snapshot<S>(app);
}

// Changes the app's set (see `ServiceCell::edit`).
template <ServiceSet S>
void edit_services(const AppHandle& app, const std::function<void(S&)>& fn) {
  service_cell<S>(app).edit(fn);
}

// For a test's scope: applies `fn` to the app's set, and puts the set that
// was in place before back when the scope ends, by any path (a return, an
// exception, a failed assertion). Guards nest; end them in reverse order.
template <ServiceSet S>
class ScopedServices {
 public:
  ScopedServices(const AppHandle& app, const std::function<void(S&)>& fn)
      : cell_(&service_cell<S>(app)), app_(app), saved_(cell_->snapshot()) {
    cell_->edit(fn);
  }
  ~ScopedServices() { cell_->exchange(std::move(saved_)); }

  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

  // Further changes within the same scope (undone with the rest).
  void edit(const std::function<void(S&)>& fn) { cell_->edit(fn); }

 private:
  ServiceCell<S>* cell_;
  AppHandle app_;  // keeps the cell alive until the set is put back
  std::shared_ptr<const S> saved_;
};

}  // namespace korvale::fw
