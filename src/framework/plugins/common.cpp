#include "framework/plugins/common.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/core.h>

#include "framework/paths.hpp"
#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"
#include "util/regular_file.hpp"

namespace korvale::fw::plugins::detail {

namespace fs = std::filesystem;

Result<Json> parse_json_limited(std::string_view text, size_t max_depth) {
  // The parser only ever sees text of bounded depth.
  if (util::json_text_depth(text, max_depth) > max_depth)
    return fail(fmt::format("nesting deeper than {} levels", max_depth));
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}
const Json* member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

Result<std::optional<std::string>> opt_string_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = member(args, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string())
    return fail(invalid_args(command, key, fmt::format("invalid type: {}, expected a string", describe(*v))));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> opt_bool_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = member(args, key);
  if (!v) return std::optional<bool>{};
  if (!v->is_boolean())
    return fail(invalid_args(command, key, fmt::format("invalid type: {}, expected a boolean", describe(*v))));
  return std::optional<bool>(v->get<bool>());
}

Result<std::optional<int32_t>> opt_i32_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = member(args, key);
  if (!v) return std::optional<int32_t>{};
  if (v->is_number_integer()) {
    bool fits = v->is_number_unsigned()
                    ? v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                    : (v->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                       v->get<int64_t>() <= std::numeric_limits<int32_t>::max());
    if (!fits)
      return fail(invalid_args(command, key, fmt::format("invalid value: {}, expected i32", describe(*v))));
    return std::optional<int32_t>(static_cast<int32_t>(v->get<int64_t>()));
  }
  return fail(invalid_args(command, key, fmt::format("invalid type: {}, expected i32", describe(*v))));
}

Result<std::string> string_arg(const Json& args, std::string_view command, std::string_view key) {
  auto v = opt_string_arg(args, command, key);
  if (!v) return fail(v.error());
  if (!*v) return fail(invalid_args(command, key, fmt::format("missing required key {}", key)));
  return std::move(**v);
}

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

Result<fs::path> config_home() {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v) {
    fs::path p(v);
    if (p.is_absolute()) return p;
  }
  auto home = paths::home_dir();
  if (!home) return fail("config directory not found: " + home.error());
  return *home / ".config";
}

Result<std::string> desktop_exec_arg(std::string_view arg) {
  std::string quoted = "\"";
  for (unsigned char c : arg) {
    if (c < 0x20 || c == 0x7f) return fail("an Exec argument cannot hold control characters");
    switch (c) {
      // Reserved inside a quoted argument.
      case '"': quoted += "\\\""; break;
      case '`': quoted += "\\`"; break;
      case '$': quoted += "\\$"; break;
      case '\\': quoted += "\\\\"; break;
      // Field codes start with "%"; a literal one is doubled.
      case '%': quoted += "%%"; break;
      default: quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  // The string-value escaping of desktop files applies before the quoting
  // rules are read, so every backslash is written twice once more.
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

Result<void> write_file_creating_dirs(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("mkdir: " + ec.message());
  return util::atomic_write(path, text);
}

Result<void> remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail("remove: " + ec.message());
  return {};
}

Result<std::optional<std::string>> read_small_file(const fs::path& path, size_t max_bytes) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) return fail(fmt::format("read {}: {}", path.string(), ec.message()));
    return std::optional<std::string>{};
  }
  // One byte past the limit tells a file that is larger.
  auto out = util::read_file(path, max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1);
  if (!out) return fail(fmt::format("read {}: {}", path.string(), out.error()));
  if (out->size() > max_bytes) return fail(fmt::format("read {}: larger than {} bytes", path.string(), max_bytes));
  return std::optional<std::string>(std::move(*out));
}

}  // namespace korvale::fw::plugins::detail
