// The program's side of the whisper.cpp facade: every call goes through the
// table of libkorvale_whisper.so, loaded on first use.
#include <fmt/format.h>

#include "engines/checked_file.hpp"
#include "engines/whisper/model_file.hpp"
#include "engines/whisper/whisper.hpp"
#include "engines/whisper/whisper_table.hpp"

namespace korvale::engines::whisper {
namespace {

using table::Table;

const Result<const Table*>& loaded() {
  static const util::lazy_library::LazyLibrary<Table> library(table::kLibrary, table::kEntry, table::kAbi);
  return library.table();
}

Result<const Table*> api() {
  const auto& t = loaded();
  if (!t) return fail(fmt::format("cannot load the whisper.cpp engine: {}", t.error()));
  return *t;
}

}  // namespace

inline namespace handle {

void set_log_to_stderr(bool on) {
  if (auto t = api()) (*t)->set_log_to_stderr(on);
}

std::string library_version() {
  auto t = api();
  return t ? (*t)->library_version() : std::string();
}

struct Context::Impl {
  const Table* t = nullptr;
  std::shared_ptr<void> context;
};

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Context::~Context() = default;

Result<std::shared_ptr<Context>> Context::load(const std::string& path, const ContextParams& params) {
  auto t = api();
  if (!t) return fail(t.error());
  // whisper.cpp reads what the check has seen: the same open file, whatever
  // happens to the name meanwhile.
  auto fd = checked_file::open(path);
  if (!fd && fd.error().not_regular()) return fail(fmt::format("invalid model file {}: {}", path, fd.error().reason));
  if (!fd) return fail(fmt::format("cannot read {}: {}", path, fd.error().reason));
  if (auto checked = model_file::check_fd(fd->get()); !checked)
    return fail(fmt::format("invalid model file {}: {}", path, checked.error()));
  const std::string opened = checked_file::reopen_name(*fd, path);
  auto c = (*t)->context_load(opened, params);
  if (!c) return fail(checked_file::named_back(std::move(c.error()), opened, path));
  return std::shared_ptr<Context>(new Context(std::make_unique<Impl>(Impl{*t, std::move(*c)})));
}

bool Context::is_multilingual() const { return impl_->t->is_multilingual(impl_->context.get()); }
int Context::n_vocab() const { return impl_->t->n_vocab(impl_->context.get()); }

Result<Transcript> full_decode(const Context& context, std::span<const float> samples, const DecodeParams& params) {
  return context.impl().t->full_decode(context.impl().context.get(), samples, params);
}

}  // namespace handle
}  // namespace korvale::engines::whisper
