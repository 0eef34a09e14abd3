// Strict JSON reading with the program's own rules and error texts.
//
// Two layers:
//   * parse_json_text(text) (util/json_parse.hpp, with the linear-time
//     parsers of untyped messages): RFC 8259 text -> Json. Syntax errors read
//     "{what} at line L column C" (1-based line; the column counts the
//     bytes of the line before the fault). Nesting deeper than 127 containers fails with "recursion limit
//     exceeded at ..." (no recursion proportional to the input's depth).
//     Duplicate keys keep the last value at the first key's place.
//   * read_record<T>(text) / read_value<T>(json): typed reading of records,
//     lists, options, enumerations and numbers by fixed rules
//     ("missing field `x`", "duplicate field `x`", "invalid type: ...",
//     "invalid value: ...", "unknown variant ..."). Errors from text carry
//     " at line L column C" at the offending token; errors from an
//     already-parsed Json value (IPC arguments) carry no position.
//
// A record opts in with a name and either a field table (util/json_fields.hpp,
// the usual form) or a static `read` of its own:
//
//   struct HotkeyConfig {
//     std::string toggle = "Cmd+Shift+J";
//     static constexpr std::string_view json_name = "HotkeyConfig";
//     static constexpr bool json_accepts_array = true;   // optional
//     static constexpr auto json_fields = std::tuple{
//         util::defaulted("toggle", &HotkeyConfig::toggle)};  // absent -> keeps the default
//   };
//
//   struct Request {  // a reader that is more than a list of fields
//     static constexpr std::string_view json_name = "Request";
//     static Result<Request> read(util::ObjectReader& r);
//   };
//
// ObjectReader methods never fail by themselves: the first error in text
// order (type errors of members as they appear, then missing fields in
// declaration order) is kept and reported by read_record after `read`
// returns (or the table was read), whatever `read` returned. Unknown keys
// are ignored. An error that `read` itself returns (a check of its own) is
// reported after them, positioned at the record's end.
//
// An enumeration opts in with an ADL-visible table function:
//
//   enum class Theme { System, Light, Dark };
//   constexpr auto json_enum_names(Theme) {
//     return std::array{util::EnumName<Theme>{Theme::System, "system"}, ...};
//   }
//
// Thread-safety: all functions are pure; values are independent.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json_parse.hpp"
#include "util/result.hpp"

namespace korvale::util {

// An entry of an enumeration's name table.
template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

namespace detail {
struct TextDoc;
struct TextNode;
}  // namespace detail

class ObjectReader;

// A read-only view of one JSON value: either a node of parsed text (with
// positions) or a Json value (without). Views do not own; the document or
// the Json they point into must outlive them.
class ValueRef {
 public:
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object, Broken };

  ValueRef() = default;
  explicit ValueRef(const Json& j) : json_(&j) {}
  ValueRef(const detail::TextDoc* doc, const detail::TextNode* node) : doc_(doc), node_(node) {}

  Kind kind() const;
  bool from_text() const { return node_ != nullptr; }
  bool is_null() const { return kind() == Kind::Null; }

  bool as_bool() const;
  std::uint64_t as_u64() const;
  std::int64_t as_i64() const;
  double as_f64() const;
  const std::string& as_string() const;
  // Single-precision reading of a number: from text the literal itself is
  // rounded once; nullopt when it overflows.
  std::optional<float> as_f32() const;

  // Arrays and objects.
  std::size_t size() const;
  ValueRef element(std::size_t i) const;
  std::string_view key(std::size_t i) const;
  ValueRef member(std::size_t i) const;
  // True when the text ended (or broke) inside this container.
  bool incomplete() const;
  // True when this container lies deeper than the nesting limit.
  bool too_deep() const;

  // The value as Json (converting a text node).
  Json to_json() const;
  // From text: the first fault inside (an incomplete part, or a container
  // beyond the nesting limit), in reading order.
  std::optional<std::string> subtree_fault() const;
  // For a Json value: its nesting depth, counted without recursion up to
  // just beyond `limit`.
  std::size_t json_depth(std::size_t limit) const;

  // Error texts, with the token's position when read from text.
  std::string invalid_type(std::string_view expected) const;
  std::string invalid_value(std::string_view expected) const;
  std::string at_end(std::string message) const;        // after the value
  std::string at_key(std::size_t i, std::string message) const;  // after key i
  std::string at_start_peek(std::string message) const;  // at the value's first byte
  std::string at_element_peek(std::size_t i, std::string message) const;
  std::string syntax_error() const;     // the document's syntax error
  std::string recursion_error() const;  // "recursion limit exceeded ..."

 private:
  const detail::TextDoc* doc_ = nullptr;
  const detail::TextNode* node_ = nullptr;
  const Json* json_ = nullptr;
};

// A parsed text that keeps positions, duplicate keys and, on a syntax error,
// the part read so far (so type errors before the fault win). Parsed by the
// strict parser of json_parse.cpp.
class JsonDocument {
 public:
  explicit JsonDocument(std::string_view text);
  ~JsonDocument();
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;

  ValueRef root() const;
  // The first syntax error (trailing characters included), if any.
  const std::optional<std::string>& syntax_error() const;

 private:
  std::unique_ptr<detail::TextDoc> doc_;
};

using Status = std::expected<void, std::string>;

template <class T>
Status read_value(ValueRef v, T& out, int depth = 0);

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires(E e) { json_enum_names(e); };

// Reads one record's members (object form) or positional elements (array
// form). Created by the library; a record's `read` only calls its methods.
class ObjectReader {
 public:
  ObjectReader(ValueRef value, std::string_view record_name, int depth);

  // Absent key: fails with "missing field `key`". Null: a type error.
  template <class T>
  void required(std::string_view key, T& out) {
    field(key, out, Mode::Required);
  }
  template <class T>
  [[nodiscard]] T required(std::string_view key) {
    T out{};
    required(key, out);
    return out;
  }
  // Absent key keeps `out` (its default); null is a type error.
  template <class T>
  void defaulted(std::string_view key, T& out) {
    field(key, out, Mode::Defaulted);
  }
  // Value form: `auto port = r.defaulted<std::uint16_t>("port", 0);`
  template <class T>
  [[nodiscard]] T defaulted(std::string_view key, const T& fallback) {
    T out = fallback;
    defaulted(key, out);
    return out;
  }
  // Absent key or null gives nullopt.
  template <class T>
  void optional(std::string_view key, std::optional<T>& out) {
    field(key, out, Mode::Optional);
  }
  template <class T>
  [[nodiscard]] std::optional<T> optional(std::string_view key) {
    std::optional<T> out;
    optional(key, out);
    return out;
  }

  // The kept error after all fields were declared (library use).
  std::optional<std::string> finish();

 private:
  enum class Mode { Required, Defaulted, Optional };
  // An error found only after every member was seen, reported at the
  // record's end.
  enum class PendingKind {
    MissingField,   // "missing field `key`"
    InvalidLength,  // the array form ran out before a required field
  };
  struct Pending {
    long rank;
    std::string key;
    PendingKind kind;
    std::size_t index;
  };

  // Ranks order the errors of one record as its text reads; the lowest
  // wins. An error inside member (or element) i ranks 2i; a break in the
  // text after the last complete member ranks between that member and the
  // next; an error that needs every member seen (a missing field, a short
  // array) ranks after all of them, in declaration order.
  static long member_rank(std::size_t i) { return 2 * static_cast<long>(i); }
  static long break_rank(std::size_t members) { return 2 * static_cast<long>(members) - 1; }
  static long after_members_rank(std::size_t members, std::size_t decl) {
    return 2 * static_cast<long>(members) + 2 + static_cast<long>(decl);
  }

  template <class T>
  void field(std::string_view key, T& out, Mode mode) {
    std::size_t decl = fields_++;
    if (array_form_) {
      if (decl >= value_.size()) {
        if (mode != Mode::Defaulted)
          note_pending(after_members_rank(value_.size(), decl), PendingKind::InvalidLength, decl, key);
        return;
      }
      Status s = read_value(value_.element(decl), out, depth_);
      if (!s) note(member_rank(decl), std::move(s.error()));
      return;
    }
    bool seen = false;
    for (std::size_t i = 0; i < value_.size(); ++i) {
      if (value_.key(i) != key) continue;
      if (seen) {
        note(member_rank(i), value_.at_key(i, "duplicate field `" + std::string(key) + "`"));
        break;
      }
      seen = true;
      ValueRef v = value_.member(i);
      if (mode == Mode::Optional && v.is_null()) continue;
      Status s = read_value(v, out, depth_);
      if (!s) note(member_rank(i), std::move(s.error()));
    }
    if (!seen && mode == Mode::Required)
      note_pending(after_members_rank(value_.size(), decl), PendingKind::MissingField, decl, key);
  }

  void note(long rank, std::string message);
  void note_pending(long rank, PendingKind kind, std::size_t index, std::string_view key);

  ValueRef value_;
  std::string_view name_;
  int depth_;
  bool array_form_ = false;
  std::size_t fields_ = 0;
  long best_rank_ = 0;
  std::optional<std::string> best_;
  std::optional<Pending> pending_;
};

// A record reads through its own `read`, or through a field table
// (`json_fields`, see util/json_fields.hpp).
template <class T>
concept JsonRecordWithRead = requires(ObjectReader& r) {
  { T::json_name } -> std::convertible_to<std::string_view>;
  { T::read(r) } -> std::same_as<Result<T>>;
};
template <class T>
concept JsonRecordWithFields = requires {
  { T::json_name } -> std::convertible_to<std::string_view>;
  T::json_fields;
};
template <class T>
concept JsonRecord = JsonRecordWithRead<T> || JsonRecordWithFields<T>;

namespace detail {

// Shared helpers of the typed readers, defined in json_read.cpp.
Status read_scalar(ValueRef v, bool& out);
Status read_scalar(ValueRef v, std::string& out);
Status read_scalar(ValueRef v, std::uint8_t& out);
Status read_scalar(ValueRef v, std::uint16_t& out);
Status read_scalar(ValueRef v, std::uint32_t& out);
Status read_scalar(ValueRef v, std::uint64_t& out);
Status read_scalar(ValueRef v, std::int32_t& out);
Status read_scalar(ValueRef v, std::int64_t& out);
Status read_scalar(ValueRef v, float& out);
Status read_scalar(ValueRef v, double& out);
Status read_scalar(ValueRef v, Json& out);

// Checks that `v` is an array the reader may enter (or gives the error).
Status enter_sequence(ValueRef v, int depth);
// Checks that `v` is an object (or, when allowed, an array) for a record.
Status enter_record(ValueRef v, std::string_view name, bool accepts_array, int depth);
// Reads an enumeration's name: returns the index into `names` or an error.
Result<std::size_t> read_enum_index(ValueRef v, const std::vector<std::string_view>& names);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr bool accepts_array() {
  if constexpr (requires { T::json_accepts_array; }) {
    return T::json_accepts_array;
  } else {
    return false;
  }
}

}  // namespace detail

template <class T>
Status read_value(ValueRef v, T& out, int depth) {
  if constexpr (requires(ValueRef r, T& o) { detail::read_scalar(r, o); }) {
    return detail::read_scalar(v, out);
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    Status s = read_value(v, inner, depth);
    if (!s) return s;
    out = std::move(inner);
    return {};
  } else if constexpr (detail::is_vector<T>::value) {
    if (Status s = detail::enter_sequence(v, depth); !s) return s;
    T items;
    items.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      typename T::value_type item{};
      Status s = read_value(v.element(i), item, depth + 1);
      if (!s) return s;
      items.push_back(std::move(item));
    }
    if (v.incomplete()) return std::unexpected(v.syntax_error());
    out = std::move(items);
    return {};
  } else if constexpr (JsonEnum<T>) {
    const auto table = json_enum_names(T{});
    std::vector<std::string_view> names;
    for (const auto& e : table) names.push_back(e.name);
    auto index = detail::read_enum_index(v, names);
    if (!index) return std::unexpected(std::move(index.error()));
    out = table[*index].value;
    return {};
  } else if constexpr (JsonRecord<T>) {
    if (Status s = detail::enter_record(v, T::json_name, detail::accepts_array<T>(), depth); !s) return s;
    ObjectReader reader(v, T::json_name, depth + 1);
    if constexpr (JsonRecordWithRead<T>) {
      Result<T> r = T::read(reader);
      if (auto err = reader.finish()) return std::unexpected(std::move(*err));
      if (!r) return std::unexpected(v.at_end(std::move(r.error())));
      out = std::move(*r);
    } else {
      T record{};
      std::apply([&](const auto&... f) { (f.read(reader, record), ...); }, T::json_fields);
      if (auto err = reader.finish()) return std::unexpected(std::move(*err));
      out = std::move(record);
    }
    return {};
  } else {
    static_assert(sizeof(T) == 0, "type is not readable from JSON");
  }
}

// Reads a whole text as T (a record, list, scalar...).
template <class T>
Result<T> read_record(std::string_view text) {
  JsonDocument doc(text);
  T out{};
  Status s = read_value(doc.root(), out);
  if (!s) return std::unexpected(std::move(s.error()));
  if (doc.syntax_error()) return std::unexpected(*doc.syntax_error());
  return out;
}

// Reads an already-parsed value as T; errors have no position. (Takes
// exactly a Json, so a std::string argument is always read as text.)
template <class T, class J>
  requires std::same_as<J, Json>
Result<T> read_record(const J& value) {
  T out{};
  Status s = read_value(ValueRef(value), out);
  if (!s) return std::unexpected(std::move(s.error()));
  return out;
}

// The name of an enumeration value (for writers); empty when not listed.
template <JsonEnum E>
std::string_view enum_name(E value) {
  for (const auto& e : json_enum_names(value))
    if (e.value == value) return e.name;
  return {};
}

}  // namespace korvale::util
