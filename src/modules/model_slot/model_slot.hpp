// The resident-model slot that every local speech engine keeps its loaded
// model in (Whisper, Parakeet, Nemotron), and the one load protocol they share.
//
// A slot holds at most one (model id, shared model) pair. The slot keeps one
// reference; every running transcription or stream holds its own, so an
// unload never destroys a model that is in use: it goes with its last holder.
// The last-use instant has a lock of its own and survives an unload; `idle`
// reports none while nothing is resident.
//
// Loading: `load` takes the process-wide speech-load lock before the slot's
// own lock and holds both while it unloads the other engines' slots (through
// the caller's callback) and loads. So two loaders of different engines never
// wait on each other, and a second request for the model being loaded waits
// for that load and then shares the model. Plain `unload`, `resident_model`,
// `idle` and `touch` take only their own lock, one at a time.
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

  // Empties the slot (waits for a load in progress, then drops what it loaded).
  void unload() {
    std::shared_ptr<T> dropped;
    {
      std::lock_guard lock(mu_);
      id_.reset();
      dropped = std::move(model_);
    }
    // `dropped` goes here, outside the lock (a model may take a while to free).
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
  // slot as it was.
  Result<std::shared_ptr<T>> load(const std::string& id, const std::function<void()>& unload_others,
                                  const std::function<Result<std::shared_ptr<T>>()>& loader) {
    std::lock_guard speech(speech_load_lock());
    std::unique_lock lock(mu_);
    if (id_ && *id_ == id && model_) return model_;
    if (unload_others) unload_others();
    auto loaded = loader();
    if (!loaded) return loaded;
    std::shared_ptr<T> previous = std::move(model_);
    id_ = id;
    model_ = *loaded;
    lock.unlock();
    return *loaded;  // `previous` is freed here, outside the slot lock
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> id_;
  std::shared_ptr<T> model_;
  mutable std::mutex use_mu_;
  std::optional<Clock::time_point> last_use_;
};

}  // namespace korvale::model_slot
