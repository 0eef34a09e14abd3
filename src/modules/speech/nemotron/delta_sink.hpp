// The receiver of a live recognition's text.
#pragma once

#include <string>

namespace korvale::nemotron::stream {

// Called on the live recognition's worker thread, one call at a time, with
// the whole current partial transcript (not only its change) after every
// recognised chunk.
class DeltaSink {
 public:
  virtual ~DeltaSink() = default;
  virtual void apply(const std::string& text) = 0;
};

}  // namespace korvale::nemotron::stream
