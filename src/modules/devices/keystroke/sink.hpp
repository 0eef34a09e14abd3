// Live typing: each partial transcript of a live recognition becomes the
// smallest edit of what was typed so far (backspaces over the part that
// changed, then the new ending), sent as synthetic key events.
//
// Keys are posted with the given typing neighbours (`keystroke::Services`,
// normally the app's set when the sink is made). Characters are counted as
// code points throughout. After each edit the
// number of code points now in the focused application is stored in the
// counter given at construction (the dictation's live-typed count).
//
// The first typing failure stops the sink: what it believes was typed, and
// the counter, then cover only the events that were actually posted, and
// later partials are ignored (the final text of the dictation repairs the
// rest). Used by one thread at a time (the live session's worker); the
// counter may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/speech/nemotron/delta_sink.hpp"

namespace korvale::keystroke {

class KeystrokeSink final : public nemotron::stream::DeltaSink {
 public:
  KeystrokeSink(std::atomic<uint64_t>& typed_chars, Services services)
      : count_(typed_chars), services_(std::move(services)) {}

  void apply(const std::string& text) override;

  // What the sink believes is in the focused application.
  const std::string& typed() const { return typed_; }
  // Whether a typing failure stopped the sink.
  bool stopped() const { return stopped_; }

 private:
  std::atomic<uint64_t>& count_;
  const Services services_;
  std::string typed_;
  bool stopped_ = false;
};

// What one capture typed live into the focused application: its own count of
// characters (code points) and the sink that typed them. Each dictation start
// makes a new record, so a later capture never resets or overwrites what an
// earlier one still has to finish. Thread-safe.
struct LiveTyping {
  std::atomic<uint64_t> chars{0};

  void set_sink(std::shared_ptr<KeystrokeSink> sink);
  // What the sink believes it typed ("" without a sink). Read it once the live
  // session has ended (the sink is its worker's while it runs).
  std::string typed() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<KeystrokeSink> sink_;
};

}  // namespace korvale::keystroke
