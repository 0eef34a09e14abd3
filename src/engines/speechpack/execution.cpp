#include "engines/speechpack/execution.hpp"

#include <fmt/format.h>

#include "engines/checked_file.hpp"

namespace korvale::speechpack::execution {

using error::Error;
namespace onnx = engines::onnx;

std::expected<void, Error> ModelConfig::apply_to_session_builder(onnx::SessionOptions& builder) const {
  switch (optimization_level) {
    case 0: builder.optimization = onnx::GraphOptimization::disabled; break;
    case 1: builder.optimization = onnx::GraphOptimization::basic; break;
    case 2: builder.optimization = onnx::GraphOptimization::extended; break;
    case 3: builder.optimization = onnx::GraphOptimization::layout; break;
    case 99: builder.optimization = onnx::GraphOptimization::all; break;
    default:
      return std::unexpected(
          Error(Error::Kind::OnnxRuntimeError, fmt::format("invalid graph optimization level {}", optimization_level)));
  }
  if (intra_threads < 0 || inter_threads < 0)
    return std::unexpected(Error(Error::Kind::OnnxRuntimeError, "thread counts must not be negative"));
  builder.intra_op_threads = intra_threads;
  builder.inter_op_threads = inter_threads;
  if (hook) return hook(builder);
  return {};
}

std::expected<onnx::Session, Error> load_session(const std::filesystem::path& path, const ModelConfig& config) {
  if (auto ok = engines::checked_file::refuse_special(path); !ok)
    return std::unexpected(Error(Error::Kind::IoError, fmt::format("cannot read {}: {}", path.string(), ok.error())));
  onnx::SessionOptions options;
  if (auto ok = config.apply_to_session_builder(options); !ok) return std::unexpected(ok.error());
  auto session = onnx::Session::load(path, options);
  if (!session) return std::unexpected(Error(Error::Kind::OnnxRuntimeError, session.error()));
  return std::move(*session);
}

}  // namespace korvale::speechpack::execution
