#include "framework/plugins/dialog.hpp"

#include <fmt/core.h>

#include "framework/plugins/common.hpp"

namespace korvale::fw::plugins {

namespace {
Result<void> check_path(const Json& v) {
  if (!v.is_string()) return fail(fmt::format("dialog answer: expected a path, found {}", v.type_name()));
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.front() != '/') return fail(fmt::format("dialog answer: not an absolute path: {}", s));
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return fail("dialog answer: a path cannot hold control characters");
  return {};
}
}  // namespace

Result<void> DialogPlugin::script_answer(DialogKind kind, Json answer) {
  if (kind != DialogKind::Message && !answer.is_null()) {
    if (kind == DialogKind::Open && answer.is_array()) {
      for (auto& p : answer)
        if (auto r = check_path(p); !r) return r;
    } else if (auto r = check_path(answer); !r) {
      return r;
    }
  }
  std::lock_guard lock(mu_);
  auto& q = kind == DialogKind::Open ? open_ : kind == DialogKind::Save ? save_ : message_;
  q.push_back(std::move(answer));
  return {};
}

void DialogPlugin::clear_answers() {
  std::lock_guard lock(mu_);
  open_.clear();
  save_.clear();
  message_.clear();
}

std::optional<Json> DialogPlugin::take(DialogKind kind) {
  std::lock_guard lock(mu_);
  auto& q = kind == DialogKind::Open ? open_ : kind == DialogKind::Save ? save_ : message_;
  if (q.empty()) return std::nullopt;
  Json v = std::move(q.front());
  q.pop_front();
  return v;
}

Json DialogPlugin::open(const OpenDialogOptions& options) {
  auto answer = take(DialogKind::Open);
  if (!answer || answer->is_null()) return Json(nullptr);
  if (options.multiple) {
    if (answer->is_string()) return Json::array({*answer});
    return answer->empty() ? Json(nullptr) : *answer;
  }
  if (answer->is_array()) return answer->empty() ? Json(nullptr) : (*answer)[0];
  return *answer;
}

Json DialogPlugin::save() { return take(DialogKind::Save).value_or(Json(nullptr)); }

Json DialogPlugin::message() { return take(DialogKind::Message).value_or(Json(nullptr)); }

namespace dialog {

Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args) {
  auto* p = app.plugin<DialogPlugin>();
  if (!p) return fail("dialog plugin is not registered");
  if (cmd == "open") {
    static const Json empty = Json::object();
    const Json* opts = &empty;
    if (args.is_object() && args.contains("options") && !args["options"].is_null()) {
      opts = &args["options"];
      if (!opts->is_object())
        return fail(detail::invalid_args(cmd, "options",
                                         fmt::format("invalid type: {}, expected a map", opts->type_name())));
    }
    OpenDialogOptions o;
    auto directory = detail::opt_bool_arg(*opts, cmd, "directory");
    if (!directory) return fail(directory.error());
    auto multiple = detail::opt_bool_arg(*opts, cmd, "multiple");
    if (!multiple) return fail(multiple.error());
    auto title = detail::opt_string_arg(*opts, cmd, "title");
    if (!title) return fail(title.error());
    auto default_path = detail::opt_string_arg(*opts, cmd, "defaultPath");
    if (!default_path) return fail(default_path.error());
    o.directory = directory->value_or(false);
    o.multiple = multiple->value_or(false);
    o.title = *title;
    o.default_path = *default_path;
    return p->open(o);
  }
  if (cmd == "save") return p->save();
  if (cmd == "message") return p->message();
  return fail(detail::command_not_found(cmd));
}

}  // namespace dialog

}  // namespace korvale::fw::plugins
