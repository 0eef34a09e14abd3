// Thin C++ facade over ONNX Runtime: sessions from model files, named tensors
// in and out.
//
// Built into libkorvale_onnx.so, linked with ONNX Runtime's libonnxruntime.so.1
// (kept beside it in the build's lib folder). The program does not link it:
// the first call that needs the runtime loads it (see
// engines/engine_side.hpp); when it cannot be loaded, that call fails with
// "cannot load ONNX Runtime: {reason}". No ONNX Runtime header is visible to
// callers. ONNX Runtime's exceptions are caught here and come back
// as `Result` texts; the facade never throws.
//
// Threading: `Environment` and `Session` are safe to share between threads;
// run() may be called from several threads at once on one session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/engine_side.hpp"
#include "util/result.hpp"

#define KORVALE_ONNX_API

namespace korvale::engines::onnx {

inline namespace KORVALE_ENGINE_SIDE {

// The ONNX Runtime version the process loaded ("1.29.0"); "" when it cannot be loaded.
KORVALE_ONNX_API std::string library_version();

// The runtime environment (thread pools, logging). One per process is
// usual: Environment::shared() creates it on first use and keeps it for the
// rest of the process (it is never destroyed, so no exit can pull it from
// under a session still running on a worker).
class KORVALE_ONNX_API Environment {
 public:
  // Error: ONNX Runtime's text.
  static Result<std::shared_ptr<Environment>> create(const std::string& log_id = "korvale");
  static Result<std::shared_ptr<Environment>> shared();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  explicit Environment(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace KORVALE_ENGINE_SIDE

// ONNX Runtime's levels: disabled 0, basic 1, extended 2, layout 3 (basic,
// extended and layout optimisations), all 99.
enum class GraphOptimization { disabled, basic, extended, layout, all };

struct SessionOptions {
  std::optional<GraphOptimization> optimization;  // none = the runtime's default
  int intra_op_threads = 0;                        // 0 = the runtime's default
  int inter_op_threads = 0;                        // 0 = the runtime's default
};

enum class ElementType { f32, i64, i32 };

// A dense tensor owning its values (row-major, outermost index slowest).
class KORVALE_ONNX_API Tensor {
 public:
  // Error when a dimension is negative or the value count differs from the
  // product of the shape: "shape [2, 3] needs 6 values, got 5".
  static Result<Tensor> f32(std::vector<std::int64_t> shape, std::vector<float> values);
  static Result<Tensor> i64(std::vector<std::int64_t> shape, std::vector<std::int64_t> values);
  static Result<Tensor> i32(std::vector<std::int64_t> shape, std::vector<std::int32_t> values);

  ElementType type() const { return type_; }
  const std::vector<std::int64_t>& shape() const { return shape_; }
  std::size_t size() const {
    return type_ == ElementType::f32 ? f32_.size() : type_ == ElementType::i64 ? i64_.size() : i32_.size();
  }
  // The values; empty for the other element types.
  const std::vector<float>& floats() const { return f32_; }
  const std::vector<std::int64_t>& ints() const { return i64_; }
  const std::vector<std::int32_t>& ints32() const { return i32_; }

 private:
  Tensor() = default;
  ElementType type_ = ElementType::f32;
  std::vector<std::int64_t> shape_;
  std::vector<float> f32_;
  std::vector<std::int64_t> i64_;
  std::vector<std::int32_t> i32_;
};

struct NamedTensor {
  std::string name;
  Tensor tensor;
};

// A graph input (or output) as the model declares it.
struct InputInfo {
  std::string name;
  bool tensor = false;                    // false: a sequence, map or optional input
  std::optional<ElementType> type;        // none for a tensor of another element type
  std::vector<std::int64_t> dims;         // -1 where the dimension is symbolic or unset
};

inline namespace KORVALE_ENGINE_SIDE {

class KORVALE_ONNX_API Session {
 public:
  // Creates a session from a model file on `env` (Environment::shared() when
  // null). Error: "cannot read {model}: not a regular file" for anything but a
  // regular file (checked right before the runtime opens it), or ONNX
  // Runtime's text, e.g. for a missing or invalid file.
  static Result<Session> load(const std::filesystem::path& model, const SessionOptions& options = {},
                              std::shared_ptr<Environment> env = nullptr);
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  const std::vector<std::string>& input_names() const;
  const std::vector<std::string>& output_names() const;
  // The declared inputs and outputs, in the graph's order.
  const std::vector<InputInfo>& inputs() const;
  const std::vector<InputInfo>& outputs() const;

  // Runs the graph. Inputs are taken by name (any order); `outputs` names
  // the outputs wanted, in the order returned (empty = all, in graph order).
  // Errors: "unknown input '{name}'", "unknown output '{name}'",
  // "output '{name}' has an unsupported element type" (float, int64 and
  // int32 are read back), or ONNX Runtime's text (missing input, wrong shape or type).
  Result<std::vector<NamedTensor>> run(std::span<const NamedTensor> inputs,
                                       std::span<const std::string> outputs = {}) const;

  struct Impl;

 private:
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace KORVALE_ENGINE_SIDE

}  // namespace korvale::engines::onnx
