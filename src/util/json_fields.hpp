// Field tables: one list of a record's JSON members drives both its reader
// and its writer.
//
//   struct HotkeyConfig {
//     std::string toggle = "Cmd+Shift+J";
//     std::optional<std::string> note;
//     static constexpr std::string_view json_name = "HotkeyConfig";
//     static constexpr auto json_fields = std::tuple{
//         util::defaulted("toggle", &HotkeyConfig::toggle),
//         util::optional("note", &HotkeyConfig::note).omit_empty()};
//     Json to_json() const { return util::write_fields(*this); }
//   };
//
// Reading (read_value / read_record) walks the table in order, so errors
// and their order are exactly those of ObjectReader called field by field:
// `required` fails on an absent key, `defaulted` keeps the member's default
// (or the table's own fallback), `optional` takes absent and null as empty.
// Unknown keys are ignored.
//
// Writing puts the keys in table order: strings, booleans and integers as
// they are; floats as their shortest text (json_f32); doubles as numbers,
// non-finite ones as null; enumerations by name; optionals as null when
// empty (or left out with `omit_empty`); vectors as arrays; nested records
// through their own table or `to_json`. `written_as(fn)` replaces the
// conversion of one field.
//
// Thread-safety: tables are constants; reading and writing are pure.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace korvale::util {

// How an absent (or null) key reads.
enum class FieldRead {
  Required,   // absent: "missing field `key`"; null: a type error
  Defaulted,  // absent: the member keeps its default; null: a type error
  Optional,   // absent or null: empty
};

// No fallback: a defaulted field keeps the member's own default.
struct NoFallback {};

template <FieldRead Mode, class C, class M, class Fallback = NoFallback>
struct Field {
  std::string_view key;
  M C::*member;
  Fallback fallback{};
  // Empty optionals leave the key out instead of writing null.
  bool omit_empty_ = false;
  // Replaces the writer's conversion of this field when set.
  Json (*writer)(const M&) = nullptr;

  constexpr Field omit_empty() const {
    Field f = *this;
    f.omit_empty_ = true;
    return f;
  }
  constexpr Field written_as(Json (*fn)(const M&)) const {
    Field f = *this;
    f.writer = fn;
    return f;
  }

  void read(ObjectReader& r, C& out) const {
    M& slot = out.*member;
    if constexpr (Mode == FieldRead::Required) {
      r.required(key, slot);
    } else if constexpr (Mode == FieldRead::Optional) {
      r.optional(key, slot);
    } else {
      if constexpr (!std::is_same_v<Fallback, NoFallback>) slot = fallback;
      r.defaulted(key, slot);
    }
  }

  void write(Json& j, const C& in) const;
};

template <class C, class M>
constexpr Field<FieldRead::Required, C, M> required(std::string_view key, M C::*member) {
  return {key, member};
}
template <class C, class M>
constexpr Field<FieldRead::Defaulted, C, M> defaulted(std::string_view key, M C::*member) {
  return {key, member};
}
// Absent reads as `fallback` rather than the member's default.
template <class C, class M>
constexpr Field<FieldRead::Defaulted, C, M, M> defaulted(std::string_view key, M C::*member,
                                                          std::type_identity_t<M> fallback) {
  return {key, member, fallback};
}
template <class C, class M>
  requires detail::is_optional<M>::value
constexpr Field<FieldRead::Optional, C, M> optional(std::string_view key, M C::*member) {
  return {key, member};
}

template <class T>
Json write_fields(const T& value);

// The writer's conversion of one member value.
template <class M>
Json field_json(const M& v) {
  if constexpr (std::is_same_v<M, Json>) {
    return v;
  } else if constexpr (std::is_same_v<M, float>) {
    return json_f32(v);
  } else if constexpr (std::is_same_v<M, double>) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
  } else if constexpr (JsonEnum<M>) {
    return std::string(enum_name(v));
  } else if constexpr (detail::is_optional<M>::value) {
    return v ? field_json(*v) : Json(nullptr);
  } else if constexpr (detail::is_vector<M>::value) {
    Json a = Json::array();
    for (const auto& item : v) a.push_back(field_json(item));
    return a;
  } else if constexpr (requires { v.to_json(); }) {
    return v.to_json();
  } else if constexpr (requires { M::json_fields; }) {
    return write_fields(v);
  } else {
    return Json(v);
  }
}

template <FieldRead Mode, class C, class M, class Fallback>
void Field<Mode, C, M, Fallback>::write(Json& j, const C& in) const {
  const M& v = in.*member;
  if constexpr (detail::is_optional<M>::value) {
    if (omit_empty_ && !v) return;
  }
  j[std::string(key)] = writer ? writer(v) : field_json(v);
}

// Adds the record's keys, in table order, to an object (after keys it
// already has, such as a message's tag).
template <class T>
void write_fields_into(Json& j, const T& value) {
  std::apply([&](const auto&... f) { (f.write(j, value), ...); }, T::json_fields);
}

// The record as a Json object, keys in table order.
template <class T>
Json write_fields(const T& value) {
  Json j = Json::object();
  write_fields_into(j, value);
  return j;
}

}  // namespace korvale::util
