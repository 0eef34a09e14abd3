// Typed reading of JSON values: value views, scalars, enumerations and
// records, with our error texts and positions.
#include "util/json_read.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "util/json_doc.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace korvale::util {

namespace {

using detail::kMaxDepth;
using detail::position_suffix;
using Kind = ValueRef::Kind;

std::string one_of(const std::vector<std::string_view>& names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += ", ";
    out += fmt::format("`{}`", names[k]);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// ValueRef

ValueRef::Kind ValueRef::kind() const {
  if (node_) return node_->kind;
  if (!json_) return Kind::Null;
  switch (json_->type()) {
    case Json::value_t::boolean: return Kind::Bool;
    case Json::value_t::number_unsigned: return Kind::Unsigned;
    case Json::value_t::number_integer:
      return json_->get<std::int64_t>() >= 0 ? Kind::Unsigned : Kind::Signed;
    case Json::value_t::number_float: return Kind::Float;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::array: return Kind::Array;
    case Json::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

bool ValueRef::as_bool() const { return node_ ? node_->boolean : json_->get<bool>(); }

std::uint64_t ValueRef::as_u64() const {
  if (node_) return node_->u;
  if (json_->is_number_unsigned()) return json_->get<std::uint64_t>();
  return static_cast<std::uint64_t>(json_->get<std::int64_t>());
}

std::int64_t ValueRef::as_i64() const { return node_ ? node_->i : json_->get<std::int64_t>(); }

double ValueRef::as_f64() const {
  switch (kind()) {
    case Kind::Unsigned: return static_cast<double>(as_u64());
    case Kind::Signed: return static_cast<double>(as_i64());
    default: return node_ ? node_->d : json_->get<double>();
  }
}

const std::string& ValueRef::as_string() const {
  return node_ ? node_->str : json_->get_ref<const std::string&>();
}

std::optional<float> ValueRef::as_f32() const {
  if (node_) {
    // Round the literal once, straight to single precision.
    std::string_view lit = std::string_view(doc_->text).substr(node_->start, node_->end - node_->start);
    float f = 0.0f;
    auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), f);
    (void)p;
    if (ec == std::errc::result_out_of_range || std::isinf(f)) {
      double d = as_f64();
      if (std::fabs(d) > 1.0) return std::nullopt;
      return static_cast<float>(d);
    }
    return f;
  }
  double d = as_f64();
  float f = static_cast<float>(d);
  if (std::isinf(f) || std::isnan(f)) return std::nullopt;
  return f;
}

std::size_t ValueRef::size() const {
  if (node_) return node_->items.size();
  return json_ && json_->is_structured() ? json_->size() : 0;
}

ValueRef ValueRef::element(std::size_t i) const {
  if (node_) return ValueRef(doc_, &node_->items[i]);
  return ValueRef((*json_)[i]);
}

std::string_view ValueRef::key(std::size_t i) const {
  if (node_) return node_->keys[i];
  const auto& obj = json_->get_ref<const Json::object_t&>();
  return (obj.begin() + static_cast<std::ptrdiff_t>(i))->first;
}

ValueRef ValueRef::member(std::size_t i) const {
  if (node_) return ValueRef(doc_, &node_->items[i]);
  const auto& obj = json_->get_ref<const Json::object_t&>();
  return ValueRef((obj.begin() + static_cast<std::ptrdiff_t>(i))->second);
}

std::optional<std::string> ValueRef::subtree_fault() const {
  if (!node_) return std::nullopt;
  return detail::subtree_fault(*doc_, *node_);
}

std::size_t ValueRef::json_depth(std::size_t limit) const {
  if (!json_) return 0;
  return detail::json_depth(*json_, limit);
}

bool ValueRef::incomplete() const { return node_ && node_->incomplete; }
bool ValueRef::too_deep() const { return node_ && node_->too_deep; }

Json ValueRef::to_json() const {
  if (node_) return detail::node_to_json(*node_);
  return json_ ? *json_ : Json(nullptr);
}

namespace {
std::string unexpected_text(const ValueRef& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", v.as_bool());
    case Kind::Unsigned: return fmt::format("integer `{}`", v.as_u64());
    case Kind::Signed: return fmt::format("integer `{}`", v.as_i64());
    case Kind::Float: return fmt::format("floating point `{}`", format_f64(v.as_f64()));
    case Kind::String: return "string " + debug_quote(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    case Kind::Broken: break;
  }
  return "null";
}
}  // namespace

std::string ValueRef::syntax_error() const {
  if (doc_ && doc_->error) return *doc_->error;
  return "EOF while parsing a value";
}

std::string ValueRef::recursion_error() const {
  if (node_) return "recursion limit exceeded" + position_suffix(doc_->text, node_->start + 1);
  return "recursion limit exceeded";
}

std::string ValueRef::at_end(std::string message) const {
  if (node_) message += position_suffix(doc_->text, node_->end);
  return message;
}

std::string ValueRef::at_key(std::size_t i, std::string message) const {
  if (node_) message += position_suffix(doc_->text, node_->key_ends[i]);
  return message;
}

std::string ValueRef::at_start_peek(std::string message) const {
  if (node_) message += position_suffix(doc_->text, node_->start + 1);
  return message;
}

std::string ValueRef::at_element_peek(std::size_t i, std::string message) const {
  if (node_) message += position_suffix(doc_->text, node_->items[i].start + 1);
  return message;
}

std::string ValueRef::invalid_type(std::string_view expected) const {
  if (kind() == Kind::Broken) return syntax_error();
  std::string message = fmt::format("invalid type: {}, expected {}", unexpected_text(*this), expected);
  if (!node_) return message;
  // A scalar is consumed before the error; a container is not entered.
  bool container = node_->kind == Kind::Array || node_->kind == Kind::Object;
  return message + position_suffix(doc_->text, container ? node_->start : node_->end);
}

std::string ValueRef::invalid_value(std::string_view expected) const {
  return at_end(fmt::format("invalid value: {}, expected {}", unexpected_text(*this), expected));
}

// ---------------------------------------------------------------------------
// Scalars

namespace detail {

Status read_scalar(ValueRef v, bool& out) {
  if (v.kind() != Kind::Bool) return std::unexpected(v.invalid_type("a boolean"));
  out = v.as_bool();
  return {};
}

Status read_scalar(ValueRef v, std::string& out) {
  if (v.kind() != Kind::String) return std::unexpected(v.invalid_type("a string"));
  out = v.as_string();
  return {};
}

namespace {
template <class T>
Status read_integer(ValueRef v, T& out, std::string_view name) {
  switch (v.kind()) {
    case Kind::Unsigned: {
      std::uint64_t u = v.as_u64();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(v.invalid_value(name));
      out = static_cast<T>(u);
      return {};
    }
    case Kind::Signed: {
      std::int64_t i = v.as_i64();
      if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(v.invalid_value(name));
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::unexpected(v.invalid_value(name));
        out = static_cast<T>(i);
        return {};
      }
    }
    default: return std::unexpected(v.invalid_type(name));
  }
}
}  // namespace

Status read_scalar(ValueRef v, std::uint8_t& out) { return read_integer(v, out, "u8"); }
Status read_scalar(ValueRef v, std::uint16_t& out) { return read_integer(v, out, "u16"); }
Status read_scalar(ValueRef v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Status read_scalar(ValueRef v, std::uint64_t& out) { return read_integer(v, out, "u64"); }
Status read_scalar(ValueRef v, std::int32_t& out) { return read_integer(v, out, "i32"); }
Status read_scalar(ValueRef v, std::int64_t& out) { return read_integer(v, out, "i64"); }

Status read_scalar(ValueRef v, float& out) {
  Kind k = v.kind();
  if (k != Kind::Unsigned && k != Kind::Signed && k != Kind::Float) return std::unexpected(v.invalid_type("f32"));
  auto f = v.as_f32();
  if (!f) {
    // A literal beyond single precision is refused while it is parsed.
    if (v.from_text()) return std::unexpected(v.at_end("number out of range"));
    return std::unexpected(v.invalid_value("f32"));
  }
  out = *f;
  return {};
}

Status read_scalar(ValueRef v, double& out) {
  Kind k = v.kind();
  if (k != Kind::Unsigned && k != Kind::Signed && k != Kind::Float) return std::unexpected(v.invalid_type("f64"));
  out = v.as_f64();
  return {};
}

Status read_scalar(ValueRef v, Json& out) {
  if (v.kind() == Kind::Broken) return std::unexpected(v.syntax_error());
  if (v.from_text()) {
    if (auto fault = v.subtree_fault()) return std::unexpected(std::move(*fault));
  } else if (v.kind() == Kind::Array || v.kind() == Kind::Object) {
    if (v.json_depth(kMaxDepth) >= kMaxDepth) return std::unexpected(v.recursion_error());
  }
  out = v.to_json();
  return {};
}

Status enter_sequence(ValueRef v, int depth) {
  if (v.kind() != Kind::Array) return std::unexpected(v.invalid_type("a sequence"));
  if (v.too_deep() || (!v.from_text() && depth + 1 >= static_cast<int>(kMaxDepth)))
    return std::unexpected(v.recursion_error());
  return {};
}

Status enter_record(ValueRef v, std::string_view name, bool accepts_array, int depth) {
  Kind k = v.kind();
  if (k != Kind::Object && !(accepts_array && k == Kind::Array))
    return std::unexpected(v.invalid_type(fmt::format("struct {}", name)));
  if (v.too_deep() || (!v.from_text() && depth + 1 >= static_cast<int>(kMaxDepth)))
    return std::unexpected(v.recursion_error());
  return {};
}

Result<std::size_t> read_enum_index(ValueRef v, const std::vector<std::string_view>& names) {
  auto find = [&](std::string_view s) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == s) return k;
    return std::nullopt;
  };
  auto unknown = [&](std::string_view s) {
    return names.empty() ? fmt::format("unknown variant `{}`, there are no variants", s)
                         : fmt::format("unknown variant `{}`, expected {}", s, one_of(names));
  };
  switch (v.kind()) {
    case Kind::Broken: return fail(v.syntax_error());
    case Kind::String: {
      if (auto k = find(v.as_string())) return *k;
      return fail(v.at_end(unknown(v.as_string())));
    }
    case Kind::Object: {
      // The one-member form {"name": null}.
      if (v.size() != 1 && !v.from_text()) return fail(v.invalid_value("map with a single key"));
      if (v.size() == 0) return fail(v.at_start_peek("expected value"));
      auto k = find(v.key(0));
      if (!k) return fail(v.at_key(0, unknown(v.key(0))));
      ValueRef inner = v.member(0);
      if (inner.kind() == Kind::Broken) return fail(v.syntax_error());
      if (!inner.is_null()) return fail(inner.invalid_type("unit"));
      if (v.size() > 1) return fail(inner.at_end("expected value"));
      if (v.incomplete()) return fail(v.syntax_error());
      return *k;
    }
    default:
      if (v.from_text()) return fail(v.at_start_peek("expected value"));
      return fail(v.invalid_type("string or map"));
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// ObjectReader

ObjectReader::ObjectReader(ValueRef value, std::string_view record_name, int depth)
    : value_(value), name_(record_name), depth_(depth), array_form_(value.kind() == Kind::Array) {}

void ObjectReader::note(long rank, std::string message) {
  if (best_ && rank >= best_rank_) return;
  best_rank_ = rank;
  best_ = std::move(message);
}

void ObjectReader::note_pending(long rank, PendingKind kind, std::size_t index, std::string_view key) {
  if (pending_ && rank >= pending_->rank) return;
  pending_ = Pending{rank, std::string(key), kind, index};
}

std::optional<std::string> ObjectReader::finish() {
  if (array_form_ && value_.size() > fields_) {
    std::string message;
    if (value_.from_text()) {
      message = value_.at_element_peek(fields_, "trailing characters");
    } else {
      message = fmt::format("invalid length {}, expected fewer elements in array", value_.size());
    }
    note(member_rank(fields_), std::move(message));
  }
  if (value_.incomplete()) note(break_rank(value_.size()), value_.syntax_error());
  if (pending_) {
    std::string message;
    if (pending_->kind == PendingKind::MissingField) {
      message = value_.at_end(fmt::format("missing field `{}`", pending_->key));
    } else {
      message = value_.at_end(fmt::format("invalid length {}, expected struct {} with {} element{}", pending_->index,
                                          name_, fields_, fields_ == 1 ? "" : "s"));
    }
    note(pending_->rank, std::move(message));
  }
  return best_;
}

}  // namespace korvale::util
