// Strict JSON parsing: the positioned text tree with our error texts, and
// the linear-time parsers of untyped messages.
#include "util/json_parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/core.h>
#include <simdjson.h>

#include "util/json_depth.hpp"
#include "util/json_doc.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace korvale::util {

namespace detail {

// The line/column of a byte offset: 1-based line; the column counts
// the bytes of the line before the offset.
std::string position_suffix(std::string_view text, std::size_t index) {
  if (index > text.size()) index = text.size();
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, index - line_start);
}

}  // namespace detail

namespace {

using detail::kMaxDepth;
using detail::position_suffix;
using detail::TextDoc;
using detail::TextNode;
using Kind = ValueRef::Kind;




// Iterative parser: one step per token, so every syntax error carries its
// exact text and the position of the token that caused it.
// In strict mode nesting beyond the limit is an error at once; otherwise
// such containers are checked for syntax but kept as `too_deep` stubs (the
// typed reader reports the limit only if it has to enter one, as it does
// for values it skips).
class Parser {
 public:
  Parser(std::string_view text, bool strict_depth) : s_(text), strict_depth_(strict_depth) {}

  // Fills `root`; returns the error text (positioned) on failure.
  std::optional<std::string> run(TextNode& root) {
    bool ok = parse();
    if (ok) {
      root = std::move(root_);
      return std::nullopt;
    }
    unwind();
    root = std::move(root_);
    return error_;
  }

 private:
  struct Frame {
    bool object;
    bool first;
    bool real;  // children are kept
  };

  // --- positions and errors -------------------------------------------
  bool error_at(std::size_t index, const char* what) {
    error_ = std::string(what) + position_suffix(s_, index);
    return false;
  }
  bool error(const char* what) { return error_at(i_, what); }
  bool peek_error(const char* what) { return error_at(std::min(s_.size(), i_ + 1), what); }

  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  // --- tree building ----------------------------------------------------
  void attach(TextNode&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      have_root_ = true;
      return;
    }
    if (!frames_.back().real) return;
    open_.back().items.push_back(std::move(v));
  }

  void open_container(bool object) {
    std::size_t start = i_;
    ++i_;  // '[' or '{'
    bool parent_real = frames_.empty() || frames_.back().real;
    if (!parent_real) {
      frames_.push_back({object, true, false});
      return;
    }
    TextNode n;
    n.kind = object ? Kind::Object : Kind::Array;
    n.start = start;
    if (frames_.size() + 1 >= kMaxDepth) {
      n.too_deep = true;
      deep_ = std::move(n);
      frames_.push_back({object, true, false});
      return;
    }
    open_.push_back(std::move(n));
    frames_.push_back({object, true, true});
  }

  void close_container() {
    ++i_;  // ']' or '}'
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.real) {
      TextNode n = std::move(open_.back());
      open_.pop_back();
      n.end = i_;
      attach(std::move(n));
    } else if (frames_.empty() || frames_.back().real) {
      deep_.end = i_;
      attach(std::move(deep_));
    }
  }

  // Leaves a partial tree: open containers are marked incomplete, and a
  // member whose value never completed gets a Broken value.
  void unwind() {
    while (!frames_.empty()) {
      Frame f = frames_.back();
      if (!f.real) {
        frames_.pop_back();
        if (frames_.empty() || frames_.back().real) {
          deep_.incomplete = true;
          deep_.end = i_;
          attach(std::move(deep_));
        }
        continue;
      }
      TextNode& n = open_.back();
      if (n.kind == Kind::Object && n.keys.size() > n.items.size()) {
        TextNode broken;
        broken.start = broken.end = i_;
        n.items.push_back(std::move(broken));
      }
      n.incomplete = true;
      n.end = i_;
      TextNode done = std::move(n);
      open_.pop_back();
      frames_.pop_back();
      attach(std::move(done));
    }
    if (!have_root_) {
      root_ = TextNode{};
      root_.start = root_.end = i_;
    }
  }

  // --- grammar -----------------------------------------------------------
  bool parse() {
    enum class State { Value, AfterValue, ArrayStart, ObjectStart, Key };
    State state = State::Value;
    for (;;) {
      switch (state) {
        case State::Value: {
          skip_ws();
          if (eof()) return peek_error("EOF while parsing a value");
          char c = peek();
          if (c == '[' || c == '{') {
            if (strict_depth_ && frames_.size() + 1 >= kMaxDepth) return peek_error("recursion limit exceeded");
            open_container(c == '{');
            state = c == '{' ? State::ObjectStart : State::ArrayStart;
            break;
          }
          TextNode n;
          if (!scalar(n)) return false;
          attach(std::move(n));
          state = State::AfterValue;
          break;
        }
        case State::ArrayStart:
          skip_ws();
          if (eof()) return peek_error("EOF while parsing a list");
          if (peek() == ']') {
            close_container();
            state = State::AfterValue;
          } else {
            frames_.back().first = false;
            state = State::Value;
          }
          break;
        case State::ObjectStart:
          skip_ws();
          if (eof()) return peek_error("EOF while parsing an object");
          if (peek() == '}') {
            close_container();
            state = State::AfterValue;
          } else {
            frames_.back().first = false;
            state = State::Key;
          }
          break;
        case State::Key: {
          // White space was skipped; the next byte must open the key.
          if (eof()) return peek_error("EOF while parsing a value");
          char c = peek();
          if (c == '}') return peek_error("trailing comma");
          if (c != '"') return peek_error("key must be a string");
          ++i_;
          std::string key;
          if (!string_body(key)) return false;
          if (frames_.back().real) {
            open_.back().keys.push_back(std::move(key));
            open_.back().key_ends.push_back(i_);
          }
          skip_ws();
          if (eof()) return peek_error("EOF while parsing an object");
          if (peek() != ':') return peek_error("expected `:`");
          ++i_;
          state = State::Value;
          break;
        }
        case State::AfterValue: {
          if (frames_.empty()) {
            skip_ws();
            if (!eof()) return peek_error("trailing characters");
            return true;
          }
          bool object = frames_.back().object;
          skip_ws();
          if (eof()) return peek_error(object ? "EOF while parsing an object" : "EOF while parsing a list");
          char c = peek();
          if (c == (object ? '}' : ']')) {
            close_container();
            break;
          }
          if (c != ',') return peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`");
          ++i_;
          skip_ws();
          if (object) {
            state = State::Key;
          } else {
            if (eof()) return peek_error("EOF while parsing a value");
            if (peek() == ']') return peek_error("trailing comma");
            state = State::Value;
          }
          break;
        }
      }
    }
  }

  bool literal(const char* rest) {
    ++i_;
    for (const char* p = rest; *p; ++p) {
      if (eof()) return error("EOF while parsing a value");
      char c = s_[i_++];
      if (c != *p) return error("expected ident");
    }
    return true;
  }

  bool scalar(TextNode& n) {
    n.start = i_;
    char c = peek();
    switch (c) {
      case 'n':
        if (!literal("ull")) return false;
        n.kind = Kind::Null;
        break;
      case 't':
        if (!literal("rue")) return false;
        n.kind = Kind::Bool;
        n.boolean = true;
        break;
      case 'f':
        if (!literal("alse")) return false;
        n.kind = Kind::Bool;
        break;
      case '"':
        ++i_;
        if (!string_body(n.str)) return false;
        n.kind = Kind::String;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!number(n)) return false;
          break;
        }
        return peek_error("expected value");
    }
    n.end = i_;
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(TextNode& n) {
    std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++i_;
    }
    if (eof()) return error("EOF while parsing a value");
    char c = s_[i_++];
    if (c == '0') {
      if (!eof() && digit(peek())) return peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (!eof() && digit(peek())) ++i_;
    } else {
      return error("invalid number");
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      ++i_;
      std::size_t digits = i_;
      while (!eof() && digit(peek())) ++i_;
      if (i_ == digits) return eof() ? peek_error("EOF while parsing a value") : peek_error("invalid number");
      is_float = true;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (eof()) return error("EOF while parsing a value");
      if (!digit(s_[i_++])) return error("invalid number");
      while (!eof() && digit(peek())) ++i_;
      is_float = true;
    }
    std::string_view lit = s_.substr(start, i_ - start);
    if (!is_float) {
      std::string_view mag = negative ? lit.substr(1) : lit;
      std::uint64_t u = 0;
      auto [p, ec] = std::from_chars(mag.data(), mag.data() + mag.size(), u);
      (void)p;
      if (ec == std::errc()) {
        if (!negative) {
          n.kind = Kind::Unsigned;
          n.u = u;
          return true;
        }
        if (u <= (std::uint64_t{1} << 63)) {
          n.kind = Kind::Signed;
          n.i = u == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(u);
          return true;
        }
      }
    }
    double d = 0.0;
    auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), d);
    (void)p;
    if (ec == std::errc::result_out_of_range || std::isinf(d)) {
      if (overflows(lit)) return error("number out of range");
      d = negative ? -0.0 : 0.0;
    }
    n.kind = Kind::Float;
    n.d = d;
    return true;
  }

  // Whether a literal that did not fit a double is too large (rather than
  // too small): its decimal exponent of the first significant digit is > 0.
  static bool overflows(std::string_view lit) {
    long exp10 = 0;
    std::size_t k = 0;
    if (lit[k] == '-') ++k;
    long first_sig = 0;  // position of first significant digit relative to the point
    bool found = false;
    long int_digits = 0;
    for (; k < lit.size() && digit(lit[k]); ++k) {
      if (!found && lit[k] != '0') {
        found = true;
        first_sig = int_digits;
      }
      ++int_digits;
    }
    long frac_pos = 0;
    if (k < lit.size() && lit[k] == '.') {
      for (++k; k < lit.size() && digit(lit[k]); ++k) {
        ++frac_pos;
        if (!found && lit[k] != '0') {
          found = true;
          first_sig = int_digits + frac_pos - 1;
        }
      }
    }
    if (!found) return false;
    if (k < lit.size() && (lit[k] == 'e' || lit[k] == 'E')) {
      ++k;
      bool neg = false;
      if (lit[k] == '+' || lit[k] == '-') neg = lit[k++] == '-';
      for (; k < lit.size(); ++k) {
        exp10 = exp10 * 10 + (lit[k] - '0');
        if (exp10 > 100000) break;
      }
      if (neg) exp10 = -exp10;
    }
    return int_digits - first_sig + exp10 > 0;
  }

  bool hex4(std::uint32_t& out) {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      return error("EOF while parsing a string");
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      int v;
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
      else
        return error("invalid escape");
      out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  bool escape(std::string& out) {
    if (eof()) return error("EOF while parsing a string");
    char c = s_[i_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': {
        std::uint32_t n1 = 0;
        if (!hex4(n1)) return false;
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (n1 >= 0xD800 && n1 <= 0xDBFF) {
          if (eof()) return error("EOF while parsing a string");
          if (s_[i_++] != '\\') return error("unexpected end of hex escape");
          if (eof()) return error("EOF while parsing a string");
          if (s_[i_++] != 'u') return error("unexpected end of hex escape");
          std::uint32_t n2 = 0;
          if (!hex4(n2)) return false;
          if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
          append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
          return true;
        }
        append_utf8(out, n1);
        return true;
      }
      default:
        return error("invalid escape");
    }
  }

  // After the opening quote; leaves i_ after the closing quote.
  bool string_body(std::string& out) {
    for (;;) {
      std::size_t run = i_;
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      out.append(s_.data() + run, i_ - run);
      if (eof()) return error("EOF while parsing a string");
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        if (!valid_utf8(out)) return error("invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        ++i_;
        if (!escape(out)) return false;
        continue;
      }
      ++i_;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  std::string_view s_;
  bool strict_depth_;
  std::size_t i_ = 0;
  std::string error_;
  std::vector<Frame> frames_;
  std::vector<TextNode> open_;
  TextNode deep_;
  TextNode root_;
  bool have_root_ = false;
};

// Adds members to an object in time linear overall: a repeated key replaces
// the value at the first key's place. Small objects are scanned, larger ones
// get an index of their keys.
class MemberSink {
 public:
  explicit MemberSink(Json& object) : items_(object.get_ref<Json::object_t&>()) {}

  Json& put(std::string key, Json value) {
    constexpr std::size_t kScan = 16;
    std::size_t at = items_.size();
    if (items_.size() < kScan) {
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].first == key) {
          at = i;
          break;
        }
    } else {
      if (index_.empty()) {
        index_.reserve(items_.size() * 2);
        for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
      }
      if (auto it = index_.find(key); it != index_.end()) at = it->second;
    }
    if (at < items_.size()) {
      items_[at].second = std::move(value);
      replaced_ = true;
      return items_[at].second;
    }
    if (!index_.empty()) index_.emplace(key, items_.size());
    if (items_.size() == items_.capacity()) grow();
    items_.emplace_back(std::move(key), std::move(value));
    return items_.back().second;
  }

 private:
  // The members' keys are const, so the vector's own growth would copy every
  // value, megabytes of text included; here the values move.
  void grow() {
    Json::object_t::Container grown;
    grown.reserve(std::max<std::size_t>(8, items_.size() * 2));
    for (auto& member : items_) grown.emplace_back(std::move(member));
    items_.swap(grown);
  }

  Json::object_t::Container& items_;
 public:
  // A repeated key replaced an earlier value (which is gone).
  bool replaced() const { return replaced_; }

 private:
  bool replaced_ = false;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

namespace detail {

Json node_to_json(const TextNode& n) {
  switch (n.kind) {
    case Kind::Null: return Json(nullptr);
    case Kind::Bool: return Json(n.boolean);
    case Kind::Unsigned: return Json(n.u);
    case Kind::Signed: return Json(n.i);
    case Kind::Float: return Json(n.d);
    case Kind::String: return Json(n.str);
    case Kind::Array: {
      Json a = Json::array();
      for (const auto& e : n.items) a.push_back(node_to_json(e));
      return a;
    }
    case Kind::Object: {
      Json o = Json::object();
      MemberSink sink(o);
      for (std::size_t k = 0; k < n.items.size(); ++k) sink.put(n.keys[k], node_to_json(n.items[k]));
      return o;
    }
    case Kind::Broken: break;
  }
  return Json(nullptr);
}

std::optional<std::string> subtree_fault(const TextDoc& doc, const TextNode& n) {
  if (n.kind == Kind::Broken) return doc.error;
  if (n.too_deep) return "recursion limit exceeded" + position_suffix(doc.text, n.start + 1);
  for (const auto& e : n.items)
    if (auto f = subtree_fault(doc, e)) return f;
  if (n.incomplete) return doc.error;
  return std::nullopt;
}

std::size_t json_depth(const Json& j, std::size_t limit) {
  struct Item {
    const Json* v;
    std::size_t depth;
  };
  std::vector<Item> stack{{&j, 0}};
  std::size_t max = 0;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (!it.v->is_structured()) continue;
    std::size_t d = it.depth + 1;
    if (d > max) max = d;
    if (max > limit) return max;
    for (const auto& child : *it.v) stack.push_back({&child, d});
  }
  return max;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Untyped parsing

Result<Json> parse_json_text(std::string_view text) {
  TextNode root;
  Parser parser(text, /*strict_depth=*/true);
  if (auto err = parser.run(root)) return fail(std::move(*err));
  return node_to_json(root);
}

namespace {

// Builds the value of a text read by nlohmann's parser, adding members
// through MemberSink. Open containers are never moved: only the innermost
// one grows until it is closed.
class LinearBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool v) override { return add(Json(v)); }
  bool number_integer(number_integer_t v) override { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
  bool string(string_t& v) override { return add(Json(std::move(v))); }
  bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  Json take() { return std::move(root_); }

 private:
  struct Open {
    Json* value;
    std::unique_ptr<MemberSink> sink;
  };

  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& top = stack_.back();
    if (top.sink) return &top.sink->put(std::move(key_), std::move(v));
    auto& items = top.value->get_ref<Json::array_t&>();
    items.push_back(std::move(v));
    return &items.back();
  }
  bool add(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json empty) {
    bool object = empty.is_object();
    Json* at = place(std::move(empty));
    stack_.push_back(Open{at, object ? std::make_unique<MemberSink>(*at) : nullptr});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Open> stack_;
  std::string key_;
};

}  // namespace

namespace {

std::optional<Json> parse_json_exact(std::string_view text) {
  LinearBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return builder.take();
}

// The fast reader below and nlohmann's differ on a few inputs; for those the
// text takes the slower path: a byte-order mark (nlohmann skips it) and an
// escaped surrogate (nlohmann checks the pairing more strictly).
// Whether a backslash followed by 'u' occurs anywhere: 64 bytes compared at
// a time, since texts of megabytes (a scene sent as a string) hold hundreds
// of thousands of other escapes.
bool has_backslash_u(std::string_view text) {
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  const char* s = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (n >= 65) {
    Bytes16 backslash, u;
    for (int k = 0; k < 16; ++k) {
      backslash[k] = '\\';
      u[k] = 'u';
    }
    for (; i + 65 <= n; i += 64) {
      Bytes16 any{};
      for (std::size_t k = 0; k < 64; k += 16) {
        Bytes16 here, next;
        std::memcpy(&here, s + i + k, 16);
        std::memcpy(&next, s + i + k + 1, 16);
        any |= static_cast<Bytes16>((here == backslash) & (next == u));
      }
      std::uint64_t lo, hi;
      std::memcpy(&lo, &any, 8);
      std::memcpy(&hi, reinterpret_cast<const char*>(&any) + 8, 8);
      if (lo | hi) return true;
    }
  }
  for (; i + 1 < n; ++i)
    if (s[i] == '\\' && s[i + 1] == 'u') return true;
  return false;
}

bool needs_exact_reader(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return true;
  // Every escaped surrogate starts with a backslash and 'u': a text without
  // that pair has none (and most texts have none).
  if (!has_backslash_u(text)) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p))))) {
    if (end - p >= 4 && p[1] == 'u' && (p[2] == 'd' || p[2] == 'D')) {
      const char c = p[3];
      if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
    }
    p += 2;  // an escape is two characters at least; "\\\\" is skipped whole
    if (p >= end) break;
  }
  return false;
}

struct FastAbort {};

// Strings this long keep spare capacity for the next parser's padding.
constexpr std::size_t kPaddedFrom = 64 * 1024;

// The first long string of a text read whole from a buffer the caller gave
// up: its value is filled in once the whole text has been read (reading may
// still give up and fall back on the text), in that buffer when it is large
// enough. A string keeps its place in memory while its value moves.
struct LongString {
  std::string* value = nullptr;
  std::string_view text;
  bool lost = false;  // a repeated key may have dropped the value: it cannot be filled in
};

// The value nlohmann's parser builds for the same text: non-negative integers
// unsigned, negative ones signed, duplicate keys keep the last value at the
// first key's place. A negative zero ("-0" is an integer to nlohmann) aborts.
Json from_simdjson(simdjson::dom::element v, LongString* deferred) {
  using T = simdjson::dom::element_type;
  switch (v.type()) {
    case T::NULL_VALUE: return Json(nullptr);
    case T::BOOL: return Json(bool(v));
    case T::INT64: {
      const std::int64_t i = int64_t(v);
      return i >= 0 ? Json(static_cast<std::uint64_t>(i)) : Json(i);
    }
    case T::UINT64: return Json(uint64_t(v));
    case T::DOUBLE: {
      const double d = double(v);
      if (d == 0 && std::signbit(d)) throw FastAbort{};
      return Json(d);
    }
    case T::STRING: {
      const std::string_view text(v);
      if (text.size() < kPaddedFrom) return Json(std::string(text));
      if (deferred && !deferred->value) {
        Json later = Json(std::string());
        deferred->value = later.get_ptr<std::string*>();
        deferred->text = text;
        return later;
      }
      std::string owned;
      owned.reserve(text.size() + simdjson::SIMDJSON_PADDING);
      owned.assign(text);
      return Json(std::move(owned));
    }
    case T::ARRAY: {
      Json a = Json::array();
      auto& items = a.get_ref<Json::array_t&>();
      simdjson::dom::array arr(v);
      items.reserve(arr.size());
      for (simdjson::dom::element e : arr) items.push_back(from_simdjson(e, deferred));
      return a;
    }
    case T::OBJECT: {
      Json o = Json::object();
      MemberSink sink(o);
      for (auto field : simdjson::dom::object(v)) sink.put(std::string(field.key), from_simdjson(field.value, deferred));
      if (deferred && sink.replaced()) deferred->lost = true;
      return o;
    }
  }
  throw FastAbort{};
}

// `padded`: at least SIMDJSON_PADDING readable bytes follow the text.
// `room`: the text's own buffer, given up: the first long string's value may
// take it over once the text has been read (the document no longer needs it).
std::optional<Json> parse_json_fast(simdjson::dom::parser& parser, std::string_view text, bool padded,
                                    std::string* room = nullptr) {
  if (needs_exact_reader(text)) return std::nullopt;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), !padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  LongString deferred;
  std::optional<Json> out;
  try {
    out = from_simdjson(root, room ? &deferred : nullptr);
    if (deferred.lost) {
      deferred = LongString{};
      out = from_simdjson(root, nullptr);
    }
  } catch (const FastAbort&) {
    return std::nullopt;
  }
  if (deferred.value) {
    std::string& value = *deferred.value;
    const std::size_t size = deferred.text.size();
    if (room->capacity() >= size + simdjson::SIMDJSON_PADDING) {
      room->assign(deferred.text);  // the parsed string lives in the parser's memory, not in the text
      value = std::move(*room);
    } else {
      value.reserve(size + simdjson::SIMDJSON_PADDING);
      value.assign(deferred.text);
    }
  }
  return out;
}

}  // namespace

std::optional<Json> parse_json_linear(std::string_view text) {
  // Most texts are read by simdjson; whatever it refuses or might read
  // differently goes through nlohmann's own parser, whose verdict stands.
  simdjson::dom::parser parser;
  if (auto fast = parse_json_fast(parser, text, false)) return fast;
  return parse_json_exact(text);
}

static_assert(kJsonParsePadding >= simdjson::SIMDJSON_PADDING);

namespace {

std::optional<Json> parse_owned_with(simdjson::dom::parser& parser, std::string& text) {
  const std::size_t size = text.size();
  if (text.capacity() < size + kJsonParsePadding) text.reserve(size + kJsonParsePadding);
  if (auto fast = parse_json_fast(parser, text, true)) return fast;
  return parse_json_exact(text);
}

}  // namespace

std::optional<Json> parse_json_linear(std::string&& text) {
  simdjson::dom::parser parser;
  return parse_owned_with(parser, text);
}

struct JsonLinearReader::State {
  explicit State(std::size_t depth) : max_depth(depth) { (void)capped(0); }
  const std::size_t max_depth;
  simdjson::dom::parser parser;

  // Whether the parser refuses what nests deeper than max_depth (its memory,
  // once it has any, keeps that depth when it grows).
  bool capped(std::size_t size) {
    return parser.max_depth() == max_depth ||
           parser.allocate(std::max<std::size_t>({size, parser.capacity(), 4096}), max_depth) == simdjson::SUCCESS;
  }

  // What simdjson parses with that cap nests no deeper than max_depth (for
  // JSON text the scan below counts the same nesting). Anything else: the
  // scan decides, then parse_json_exact, as parse_json_linear.
  LinearRead read(std::string_view text, bool padded, std::string* room = nullptr) {
    if (capped(text.size()))
      if (auto fast = parse_json_fast(parser, text, padded, room)) return {std::move(fast), false};
    if (json_text_depth(text, max_depth) > max_depth) return {std::nullopt, true};
    return {parse_json_exact(text), false};
  }
};

JsonLinearReader::JsonLinearReader(std::size_t max_depth) : state_(std::make_unique<State>(max_depth)) {}
JsonLinearReader::~JsonLinearReader() = default;

LinearRead JsonLinearReader::read(std::string&& text) {
  if (text.capacity() < text.size() + kJsonParsePadding) text.reserve(text.size() + kJsonParsePadding);
  return state_->read(text, true, &text);
}

LinearRead JsonLinearReader::read(std::string_view text) { return state_->read(text, false); }

JsonDocument::JsonDocument(std::string_view text) : doc_(std::make_unique<TextDoc>()) {
  doc_->text.assign(text);
  Parser parser(doc_->text, /*strict_depth=*/false);
  doc_->error = parser.run(doc_->root);
}
JsonDocument::~JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;

ValueRef JsonDocument::root() const { return ValueRef(doc_.get(), &doc_->root); }
const std::optional<std::string>& JsonDocument::syntax_error() const { return doc_->error; }

}  // namespace korvale::util
