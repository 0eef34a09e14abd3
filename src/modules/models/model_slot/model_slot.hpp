// The resident-model slot that every local speech engine keeps its loaded
// model in (Whisper, Parakeet, Nemotron), and the one load protocol they share.
//
// A slot holds at most one (model id, shared model) pair. The slot keeps one
// reference; every running transcription or stream holds its own, so an
// unload never destroys a model that is in use: it goes with its last holder.
// The last-use instant has a lock of its own and survives an unload; `idle`
// reports none while nothing is resident.
//
// Loading: a load holds a `LoadGuard` for its whole duration. The guard takes
// the process-wide speech-load lock, so two loaders of different engines never
// wait on each other, and a second request for the model being loaded waits
// for that load and then shares the model. The slot's own lock is taken only
// for moments, never across a load: `resident_model`, `idle`, `touch` and
// `unload` answer at once even while a load (or a preload's pause) runs. An
// `unload` that arrives while a load runs empties the slot at once and keeps
// the model of that load from staying: `LoadGuard::store` then hands it back
// to its loader only (the outcome of an unload that waited for the load).
//
// Mutexes here do not poison: a holder that throws releases them, so the
// "… state poisoned" outcomes of other designs cannot occur.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace korvale::model_slot {

// Held by every speech-model load for its whole duration.
inline std::mutex& speech_load_lock() {
  static std::mutex mu;
  return mu;
}

template <class T>
class ModelSlot {
 public:
  using Clock = std::chrono::steady_clock;

  // One load of this slot: holds the speech-load lock until it goes.
  class LoadGuard {
   public:
    explicit LoadGuard(ModelSlot& slot) : speech_(speech_load_lock()), slot_(&slot) {
      std::lock_guard lock(slot_->mu_);
      slot_->loading_ = true;
      slot_->unload_during_load_ = false;
    }
    ~LoadGuard() {
      std::lock_guard lock(slot_->mu_);
      slot_->loading_ = false;
      slot_->unload_during_load_ = false;
    }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;

    // The resident model when its id is `id`.
    std::shared_ptr<T> resident(std::string_view id) const { return slot_->resident(id); }
    // Empties the slot (part of this load; not an unload request).
    void clear() { slot_->drop(); }
    // Makes `model` resident as `id`, replacing what was there; answers false,
    // keeping nothing, when an unload arrived since the guard was taken.
    bool store(std::string id, std::shared_ptr<T> model) {
      std::shared_ptr<T> dropped;
      std::lock_guard lock(slot_->mu_);
      if (slot_->unload_during_load_) {
        dropped = std::move(model);
        return false;
      }
      dropped = std::move(slot_->model_);
      slot_->id_ = std::move(id);
      slot_->model_ = std::move(model);
      return true;
    }

   private:
    std::unique_lock<std::mutex> speech_;
    ModelSlot* slot_;
  };

  // The resident id, or none.
  std::optional<std::string> resident_model() const {
    std::lock_guard lock(mu_);
    if (!id_) return std::nullopt;
    return *id_;
  }

  // The resident model when its id is `id` (a reference of the caller's own).
  std::shared_ptr<T> resident(std::string_view id) const {
    std::lock_guard lock(mu_);
    if (id_ && *id_ == id) return model_;
    return nullptr;
  }

  // Time since the last use while a model is resident; none otherwise.
  std::optional<Clock::duration> idle() const {
    if (!resident_model()) return std::nullopt;
    std::lock_guard lock(use_mu_);
    if (!last_use_) return std::nullopt;
    return Clock::now() - *last_use_;
  }

  void touch() {
    std::lock_guard lock(use_mu_);
    last_use_ = Clock::now();
  }

  // Empties the slot at once; a load in progress keeps nothing resident.
  void unload() {
    std::shared_ptr<T> dropped;
    std::lock_guard lock(mu_);
    if (loading_) unload_during_load_ = true;
    id_.reset();
    dropped = std::move(model_);
  }

  // Drops the resident model only when it is `id`; answers whether it did.
  bool unload_if(std::string_view id) {
    std::shared_ptr<T> dropped;
    std::lock_guard lock(mu_);
    if (!id_ || *id_ != id) return false;
    id_.reset();
    dropped = std::move(model_);
    return true;
  }

  // The model `id`: the resident one, or a new one from `loader` after
  // `unload_others` emptied the other engines' slots. A failed load keeps the
  // slot as it was. The loaded model goes to the caller even when an unload
  // during the load keeps it from staying resident.
  Result<std::shared_ptr<T>> load(const std::string& id, const std::function<void()>& unload_others,
                                  const std::function<Result<std::shared_ptr<T>>()>& loader) {
    LoadGuard guard(*this);
    if (auto model = guard.resident(id)) return model;
    if (unload_others) unload_others();
    auto loaded = loader();
    if (!loaded) return loaded;
    guard.store(id, *loaded);
    return *loaded;
  }

 private:
  // Empties the slot without marking an unload request.
  void drop() {
    std::shared_ptr<T> dropped;
    std::lock_guard lock(mu_);
    id_.reset();
    dropped = std::move(model_);
  }

  mutable std::mutex mu_;
  std::optional<std::string> id_;
  std::shared_ptr<T> model_;
  bool loading_ = false;
  bool unload_during_load_ = false;
  mutable std::mutex use_mu_;
  std::optional<Clock::time_point> last_use_;
};

}  // namespace korvale::model_slot
