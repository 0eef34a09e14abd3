#include "framework/builtin_args.hpp"

#include <fmt/core.h>

namespace korvale::fw::builtin {

const Json* ArgReader::member(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void ArgReader::required(std::string_view key, std::string& out) {
  const Json* v = member(key);
  if (!v) return note(fmt::format("missing required key {}", key));
  if (!v->is_string()) return note(fmt::format("invalid type for key {}: expected a string", key));
  out = v->get<std::string>();
}

void ArgReader::required(std::string_view key, std::vector<std::string>& out) {
  const Json* v = member(key);
  if (!v) return note(fmt::format("missing required key {}", key));
  if (!v->is_array()) return note(fmt::format("invalid type for key {}: expected an array", key));
  std::vector<std::string> items;
  for (const auto& item : *v) {
    if (!item.is_string()) return note(fmt::format("invalid type for key {}: expected strings", key));
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
}

void ArgReader::required(std::string_view key, std::int64_t& out) {
  const Json* v = member(key);
  if (!v || !v->is_number_integer()) return note(fmt::format("missing required key {}", key));
  out = v->get<std::int64_t>();
}

void ArgReader::required(std::string_view key, std::uint64_t& out) {
  const Json* v = member(key);
  if (!v || !v->is_number_unsigned()) return note(fmt::format("missing required key {}", key));
  out = v->get<std::uint64_t>();
}

void ArgReader::optional(std::string_view key, std::optional<std::string>& out) {
  const Json* v = member(key);
  out = v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

void ArgReader::optional(std::string_view key, std::optional<double>& out) {
  const Json* v = member(key);
  out = v && v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
}

void ArgReader::optional(std::string_view key, std::optional<Json>& out) {
  const Json* v = member(key);
  out = v ? std::optional<Json>(*v) : std::nullopt;
}

}  // namespace korvale::fw::builtin
