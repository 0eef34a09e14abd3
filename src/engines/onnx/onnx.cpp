// The ONNX Runtime facade: the only file that sees the ONNX Runtime headers.
#include "engines/onnx/onnx.hpp"
#include "engines/onnx/onnx_table.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <onnxruntime_cxx_api.h>

namespace korvale::engines::onnx {
inline namespace engine {
namespace {

// Runs `f`, turning any exception into a Result error.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Ort::Exception& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown ONNX Runtime error");
  }
}

// What a declared input or output is: tensor or not, element type, dims
// (-1 where symbolic).
InputInfo describe(std::string name, const Ort::TypeInfo& type_info) {
  InputInfo info;
  info.name = std::move(name);
  if (type_info.GetONNXType() != ONNX_TYPE_TENSOR) return info;
  info.tensor = true;
  const auto shape_info = type_info.GetTensorTypeAndShapeInfo();
  switch (shape_info.GetElementType()) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: info.type = ElementType::f32; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: info.type = ElementType::i64; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: info.type = ElementType::i32; break;
    default: break;
  }
  info.dims = shape_info.GetShape();
  for (auto& d : info.dims)
    if (d < 0) d = -1;
  return info;
}

}  // namespace

std::string library_version() {
  return guarded([]() -> Result<std::string> { return Ort::GetVersionString(); }).value_or("");
}

// --- Environment -------------------------------------------------------------

struct Environment::Impl {
  Ort::Env env{nullptr};
};

Environment::Environment(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Environment::~Environment() = default;

Result<std::shared_ptr<Environment>> Environment::create(const std::string& log_id) {
  return guarded([&]() -> Result<std::shared_ptr<Environment>> {
    auto impl = std::make_unique<Impl>();
    // Failures reach the caller as Result texts; the runtime itself only
    // logs what is fatal.
    impl->env = Ort::Env(ORT_LOGGING_LEVEL_FATAL, log_id.c_str());
    return std::shared_ptr<Environment>(new Environment(std::move(impl)));
  });
}

Result<std::shared_ptr<Environment>> Environment::shared() {
  // Made once and never destroyed: the library is never unloaded, and a
  // session may still be running on a worker while the process exits.
  static const auto* const env = new Result<std::shared_ptr<Environment>>(create());
  return *env;
}

// --- Session -----------------------------------------------------------------

struct Session::Impl {
  std::shared_ptr<Environment> env;  // outlives the session
  Ort::Session session{nullptr};
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<InputInfo> input_info;
  std::vector<InputInfo> output_info;
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Result<Session> Session::load(const std::filesystem::path& model, const SessionOptions& options,
                              std::shared_ptr<Environment> env) {
  if (!env) {
    auto shared = Environment::shared();
    if (!shared) return fail(shared.error());
    env = *shared;
  }
  return guarded([&]() -> Result<Session> {
    Ort::SessionOptions so;
    if (options.optimization) {
      switch (*options.optimization) {
        case GraphOptimization::disabled: so.SetGraphOptimizationLevel(ORT_DISABLE_ALL); break;
        case GraphOptimization::basic: so.SetGraphOptimizationLevel(ORT_ENABLE_BASIC); break;
        case GraphOptimization::extended: so.SetGraphOptimizationLevel(ORT_ENABLE_EXTENDED); break;
        case GraphOptimization::layout: so.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT); break;
        case GraphOptimization::all: so.SetGraphOptimizationLevel(ORT_ENABLE_ALL); break;
      }
    }
    if (options.intra_op_threads > 0) so.SetIntraOpNumThreads(options.intra_op_threads);
    if (options.inter_op_threads > 0) so.SetInterOpNumThreads(options.inter_op_threads);

    auto impl = std::make_unique<Impl>();
    impl->env = env;
    impl->session = Ort::Session(env->impl().env, model.c_str(), so);
    Ort::AllocatorWithDefaultOptions alloc;
    for (std::size_t i = 0; i < impl->session.GetInputCount(); ++i) {
      impl->inputs.emplace_back(impl->session.GetInputNameAllocated(i, alloc).get());
      impl->input_info.push_back(describe(impl->inputs.back(), impl->session.GetInputTypeInfo(i)));
    }
    for (std::size_t i = 0; i < impl->session.GetOutputCount(); ++i) {
      impl->outputs.emplace_back(impl->session.GetOutputNameAllocated(i, alloc).get());
      impl->output_info.push_back(describe(impl->outputs.back(), impl->session.GetOutputTypeInfo(i)));
    }
    return Session(std::move(impl));
  });
}

const std::vector<std::string>& Session::input_names() const { return impl_->inputs; }
const std::vector<std::string>& Session::output_names() const { return impl_->outputs; }
const std::vector<InputInfo>& Session::inputs() const { return impl_->input_info; }
const std::vector<InputInfo>& Session::outputs() const { return impl_->output_info; }

Result<std::vector<NamedTensor>> Session::run(std::span<const NamedTensor> inputs,
                                              std::span<const std::string> outputs) const {
  const auto known = [](const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  for (const auto& in : inputs) {
    if (!known(impl_->inputs, in.name)) return fail(fmt::format("unknown input '{}'", in.name));
  }
  std::vector<std::string> wanted(outputs.begin(), outputs.end());
  if (wanted.empty()) wanted = impl_->outputs;
  for (const auto& n : wanted) {
    if (!known(impl_->outputs, n)) return fail(fmt::format("unknown output '{}'", n));
  }

  return guarded([&]() -> Result<std::vector<NamedTensor>> {
    const auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> values;
    std::vector<const char*> in_names;
    values.reserve(inputs.size());
    for (const auto& in : inputs) {
      const Tensor& t = in.tensor;
      const auto& shape = t.shape();
      // ONNX Runtime only reads input buffers; the casts drop const for its API.
      if (t.type() == ElementType::f32) {
        values.push_back(Ort::Value::CreateTensor<float>(mem, const_cast<float*>(t.floats().data()),
                                                         t.floats().size(), shape.data(), shape.size()));
      } else if (t.type() == ElementType::i32) {
        values.push_back(Ort::Value::CreateTensor<std::int32_t>(
            mem, const_cast<std::int32_t*>(t.ints32().data()), t.ints32().size(), shape.data(), shape.size()));
      } else {
        values.push_back(Ort::Value::CreateTensor<std::int64_t>(
            mem, const_cast<std::int64_t*>(t.ints().data()), t.ints().size(), shape.data(), shape.size()));
      }
      in_names.push_back(in.name.c_str());
    }
    std::vector<const char*> out_names;
    for (const auto& n : wanted) out_names.push_back(n.c_str());

    auto results = impl_->session.Run(Ort::RunOptions{nullptr}, in_names.data(), values.data(), values.size(),
                                      out_names.data(), out_names.size());

    std::vector<NamedTensor> out;
    out.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      auto& v = results[i];
      if (!v.IsTensor()) return fail(fmt::format("output '{}' is not a tensor", wanted[i]));
      const auto info = v.GetTensorTypeAndShapeInfo();
      auto shape = info.GetShape();
      const std::size_t count = info.GetElementCount();
      Result<Tensor> t = fail("");
      switch (info.GetElementType()) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
          const float* p = v.GetTensorData<float>();
          t = Tensor::f32(std::move(shape), std::vector<float>(p, p + count));
          break;
        }
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: {
          const std::int64_t* p = v.GetTensorData<std::int64_t>();
          t = Tensor::i64(std::move(shape), std::vector<std::int64_t>(p, p + count));
          break;
        }
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: {
          const std::int32_t* p = v.GetTensorData<std::int32_t>();
          t = Tensor::i32(std::move(shape), std::vector<std::int32_t>(p, p + count));
          break;
        }
        default:
          return fail(fmt::format("output '{}' has an unsupported element type", wanted[i]));
      }
      if (!t) return fail(fmt::format("output '{}': {}", wanted[i], t.error()));
      out.push_back({wanted[i], std::move(*t)});
    }
    return out;
  });
}

}  // namespace engine

namespace {

const Session& session_of(const void* p) { return *static_cast<const Session*>(p); }

Result<std::shared_ptr<void>> erased(Result<std::shared_ptr<Environment>> env) {
  if (!env) return fail(env.error());
  return std::static_pointer_cast<void>(*env);
}

constexpr table::Table kTable{
    .header = {table::kAbi, sizeof(table::Table)},
    .library_version = [] { return library_version(); },
    .env_create = [](const std::string& log_id) { return erased(Environment::create(log_id)); },
    .env_shared = [] { return erased(Environment::shared()); },
    .session_load = [](const std::filesystem::path& model, const SessionOptions& options,
                       std::shared_ptr<void> env) -> Result<void*> {
      auto s = Session::load(model, options, std::static_pointer_cast<Environment>(std::move(env)));
      if (!s) return fail(s.error());
      return new Session(std::move(*s));
    },
    .session_free = [](void* s) { delete static_cast<Session*>(s); },
    .input_names = [](const void* s) -> const std::vector<std::string>& { return session_of(s).input_names(); },
    .output_names = [](const void* s) -> const std::vector<std::string>& { return session_of(s).output_names(); },
    .inputs = [](const void* s) -> const std::vector<InputInfo>& { return session_of(s).inputs(); },
    .outputs = [](const void* s) -> const std::vector<InputInfo>& { return session_of(s).outputs(); },
    .run = [](const void* s, std::span<const NamedTensor> inputs, std::span<const std::string> outputs) {
      return session_of(s).run(inputs, outputs);
    },
};

}  // namespace

}  // namespace korvale::engines::onnx

KORVALE_ENGINE_ENTRY const korvale::util::lazy_library::TableHeader* korvale_onnx_table() {
  return &korvale::engines::onnx::kTable.header;
}
