// The program's side of the ONNX Runtime facade: every call goes through the
// table of libkorvale_onnx.so, loaded on first use.
#include <fmt/format.h>

#include "engines/checked_file.hpp"
#include "engines/onnx/onnx.hpp"
#include "engines/onnx/onnx_table.hpp"

namespace korvale::engines::onnx {
namespace {

using table::Table;

const Result<const Table*>& loaded() {
  static const util::lazy_library::LazyLibrary<Table> library(table::kLibrary, table::kEntry, table::kAbi);
  return library.table();
}

Result<const Table*> api() {
  const auto& t = loaded();
  if (!t) return fail(fmt::format("cannot load ONNX Runtime: {}", t.error()));
  return *t;
}

}  // namespace

inline namespace handle {

std::string library_version() {
  auto t = api();
  return t ? (*t)->library_version() : std::string();
}

// --- Environment -------------------------------------------------------------

struct Environment::Impl {
  std::shared_ptr<void> env;
};

Environment::Environment(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Environment::~Environment() = default;

Result<std::shared_ptr<Environment>> Environment::create(const std::string& log_id) {
  auto t = api();
  if (!t) return fail(t.error());
  auto env = (*t)->env_create(log_id);
  if (!env) return fail(env.error());
  return std::shared_ptr<Environment>(new Environment(std::make_unique<Impl>(Impl{std::move(*env)})));
}

Result<std::shared_ptr<Environment>> Environment::shared() {
  // Made once and never destroyed, like the library's environment it holds.
  static const auto* const env = new Result<std::shared_ptr<Environment>>([]() -> Result<std::shared_ptr<Environment>> {
    auto t = api();
    if (!t) return fail(t.error());
    auto shared = (*t)->env_shared();
    if (!shared) return fail(shared.error());
    return std::shared_ptr<Environment>(new Environment(std::make_unique<Impl>(Impl{std::move(*shared)})));
  }());
  return *env;
}

// --- Session -----------------------------------------------------------------

struct Session::Impl {
  const Table* t = nullptr;
  void* session = nullptr;
  ~Impl() {
    if (session) t->session_free(session);
  }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Result<Session> Session::load(const std::filesystem::path& model, const SessionOptions& options,
                              std::shared_ptr<Environment> env) {
  auto t = api();
  if (!t) return fail(t.error());
  // The runtime opens the graph by name (and any data files it names beside
  // it), so the name is checked right before: a FIFO or a device in its place
  // never reaches the runtime's open.
  if (auto ok = checked_file::refuse_special(model); !ok)
    return fail(fmt::format("cannot read {}: {}", model.string(), ok.error()));
  auto s = (*t)->session_load(model, options, env ? env->impl().env : nullptr);
  if (!s) return fail(s.error());
  // Built in place: an Impl owns its session and frees it when destroyed.
  auto impl = std::make_unique<Impl>();
  impl->t = *t;
  impl->session = *s;
  return Session(std::move(impl));
}

const std::vector<std::string>& Session::input_names() const { return impl_->t->input_names(impl_->session); }
const std::vector<std::string>& Session::output_names() const { return impl_->t->output_names(impl_->session); }
const std::vector<InputInfo>& Session::inputs() const { return impl_->t->inputs(impl_->session); }
const std::vector<InputInfo>& Session::outputs() const { return impl_->t->outputs(impl_->session); }

Result<std::vector<NamedTensor>> Session::run(std::span<const NamedTensor> inputs,
                                              std::span<const std::string> outputs) const {
  return impl_->t->run(impl_->session, inputs, outputs);
}

}  // namespace handle
}  // namespace korvale::engines::onnx
