// Session options of the speech models' ONNX Runtime sessions.
#pragma once

#include <expected>
#include <functional>
#include <filesystem>

#include "engines/onnx/onnx.hpp"
#include "engines/speechpack/error.hpp"

namespace korvale::speechpack::execution {

struct ModelConfig {
  // ONNX Runtime's numeric level: 0 none, 1 basic, 2 extended, 3 layout
  // (basic, extended and layout optimisations), 99 all.
  int optimization_level = 3;
  int intra_threads = 4;
  int inter_threads = 1;
  // Changes the options further after the three above (none by default).
  std::function<std::expected<void, error::Error>(engines::onnx::SessionOptions&)> hook;

  // Applies, in order, the optimisation level, intra-op and inter-op thread
  // counts, then the hook. OnnxRuntimeError for a level or count it can't take.
  std::expected<void, error::Error> apply_to_session_builder(engines::onnx::SessionOptions& builder) const;
};

// A session for `path` with `config`; IoError "cannot read {path}: not a
// regular file" for a FIFO, a device or a folder (never waited on),
// OnnxRuntimeError with the runtime's text.
std::expected<engines::onnx::Session, error::Error> load_session(const std::filesystem::path& path,
                                                                 const ModelConfig& config);

}  // namespace korvale::speechpack::execution
