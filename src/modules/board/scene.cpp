#include "modules/board/scene.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace korvale::board::scene {

namespace dom = simdjson::dom;

// The parsed form lives in a document of its own; the parser's working
// buffers go once the parse is done, so a kept scene holds only its tape and
// strings.
struct Parsed::Doc {
  dom::document document;
  dom::element root;
};

Parsed::Parsed() = default;
Parsed::~Parsed() = default;
Parsed::Parsed(Parsed&&) noexcept = default;
Parsed& Parsed::operator=(Parsed&&) noexcept = default;
bool Parsed::ok() const { return doc_ != nullptr; }

namespace {

using Type = dom::element_type;

// Members of an object with a repeated key count once, with the last value.
std::vector<std::pair<std::string_view, dom::element>> members_sorted(dom::object obj) {
  std::vector<std::pair<std::string_view, dom::element>> m;
  for (auto field : obj) m.emplace_back(field.key, field.value);
  std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, dom::element>> out;
  out.reserve(m.size());
  for (auto& kv : m) {
    if (!out.empty() && out.back().first == kv.first) out.back() = kv;
    else out.push_back(kv);
  }
  return out;
}

bool has_repeated_key(dom::object obj) {
  // An element has a few dozen keys: comparing pairs on the stack beats
  // sorting a copy of them.
  constexpr std::size_t kSmall = 48;
  std::string_view keys[kSmall];
  std::size_t n = 0;
  for (auto field : obj) {
    if (n == kSmall) return members_sorted(obj).size() != obj.size();
    for (std::size_t i = 0; i < n; ++i)
      if (keys[i].size() == field.key.size() && keys[i] == field.key) return true;
    keys[n++] = field.key;
  }
  return false;
}

bool is_number(Type t) { return t == Type::INT64 || t == Type::UINT64 || t == Type::DOUBLE; }

bool equal(dom::element a, dom::element b);

bool equal_numbers(dom::element a, dom::element b) {
  const Type ta = a.type(), tb = b.type();
  if (ta == Type::DOUBLE || tb == Type::DOUBLE) {
    // A float never equals an integer, as JSON values are compared here.
    return ta == tb && double(a) == double(b);
  }
  if (ta == tb) return ta == Type::INT64 ? int64_t(a) == int64_t(b) : uint64_t(a) == uint64_t(b);
  // One signed, one unsigned: equal only for the same non-negative value.
  const int64_t s = ta == Type::INT64 ? int64_t(a) : int64_t(b);
  const uint64_t u = ta == Type::UINT64 ? uint64_t(a) : uint64_t(b);
  return s >= 0 && static_cast<uint64_t>(s) == u;
}

bool equal_objects(dom::object a, dom::object b) {
  // Fast path: the same keys in the same order. Then values equal pair by
  // pair make the objects equal, keys repeated or not (they repeat alike in
  // both); a pair that differs settles it only when no key repeats.
  if (a.size() == b.size()) {
    auto ia = a.begin(), ib = b.begin();
    bool lockstep = true;
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
      if (ia.key() != ib.key()) {
        lockstep = false;
        break;
      }
    }
    if (lockstep) {
      bool pairs_equal = true;
      for (ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (!equal(ia.value(), ib.value())) {
          pairs_equal = false;
          break;
        }
      if (pairs_equal) return true;
      if (!has_repeated_key(a)) return false;
    }
  }
  auto ma = members_sorted(a), mb = members_sorted(b);
  if (ma.size() != mb.size()) return false;
  for (std::size_t i = 0; i < ma.size(); ++i)
    if (ma[i].first != mb[i].first || !equal(ma[i].second, mb[i].second)) return false;
  return true;
}

bool equal(dom::element a, dom::element b) {
  const Type ta = a.type(), tb = b.type();
  if (is_number(ta) && is_number(tb)) return equal_numbers(a, b);
  if (ta != tb) return false;
  switch (ta) {
    case Type::STRING: return std::string_view(a) == std::string_view(b);
    case Type::BOOL: return bool(a) == bool(b);
    case Type::NULL_VALUE: return true;
    case Type::ARRAY: {
      dom::array x = a, y = b;
      auto ix = x.begin(), iy = y.begin();
      for (; ix != x.end() && iy != y.end(); ++ix, ++iy)
        if (!equal(*ix, *iy)) return false;
      return ix == x.end() && iy == y.end();
    }
    case Type::OBJECT: return equal_objects(dom::object(a), dom::object(b));
    default: return false;
  }
}

// The value of a top-level member (the last one when the key repeats).
std::optional<dom::element> member(dom::element v, std::string_view key) {
  if (v.type() != Type::OBJECT) return std::nullopt;
  std::optional<dom::element> found;
  for (auto field : dom::object(v))
    if (field.key == key) found = field.value;
  return found;
}

bool is_deleted(dom::element element) {
  auto flag = member(element, "isDeleted");
  return flag && flag->type() == Type::BOOL && bool(*flag);
}

std::optional<dom::element> elements_of(const Parsed& s) {
  if (!s.ok()) return std::nullopt;
  return member(s.doc()->root, "elements");
}

}  // namespace

namespace {

bool parse_into(dom::parser& parser, Parsed::Doc& doc, std::string_view text, bool padded) {
  if ((parser.capacity() < text.size() || parser.max_depth() != MAX_DEPTH) &&
      parser.allocate(std::max(text.size(), parser.capacity()), MAX_DEPTH) != simdjson::SUCCESS)
    return false;
  return parser.parse_into_document(doc.document, text.data(), text.size(), !padded).get(doc.root) ==
         simdjson::SUCCESS;
}

bool has_padding(const std::string& text) { return text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING; }

}  // namespace

Parsed parse_text(std::string_view text, bool padded) {
  Parsed p;
  auto doc = std::make_unique<Parsed::Doc>();
  dom::parser parser;
  if (!parse_into(parser, *doc, text, padded)) return p;
  p.doc_ = std::move(doc);
  return p;
}

Parsed parse(std::string_view text) { return parse_text(text, false); }

Parsed parse_owned(const std::string& text) { return parse_text(text, has_padding(text)); }

struct Recycler::State {
  std::mutex mu;
  std::unique_ptr<dom::parser> parser;
  std::unique_ptr<Parsed::Doc> spare;
  std::atomic<std::uint64_t> refills{0};
};

Recycler::Recycler() : state_(std::make_unique<State>()) {}
Recycler::~Recycler() = default;

Parsed Recycler::parse(std::string_view text) { return parse_text(text, false); }

Parsed Recycler::parse_owned(const std::string& text) { return parse_text(text, has_padding(text)); }

Parsed Recycler::parse_text(std::string_view text, bool padded) {
  std::unique_ptr<dom::parser> parser;
  std::unique_ptr<Parsed::Doc> doc;
  {
    std::lock_guard lock(state_->mu);
    parser = std::move(state_->parser);
    doc = std::move(state_->spare);
  }
  if (!parser) parser = std::make_unique<dom::parser>();
  // A kept form much larger than the text would make its parse look as large
  // as the room it holds (see `footprint`): such a one is let go.
  if (!doc || doc->document.capacity() > std::max<std::size_t>(2 * text.size(), 1 << 20))
    doc = std::make_unique<Parsed::Doc>();
  else
    state_->refills.fetch_add(1, std::memory_order_relaxed);
  Parsed p;
  if (parse_into(*parser, *doc, text, padded)) p.doc_ = std::move(doc);
  std::lock_guard lock(state_->mu);
  if (!state_->parser && parser->capacity() <= MAX_SPARE_TEXT) state_->parser = std::move(parser);
  if (doc && !state_->spare) state_->spare = std::move(doc);  // a failed parse leaves its room
  return p;
}

std::uint64_t Recycler::refills() const { return state_->refills.load(std::memory_order_relaxed); }

void Recycler::give_back(Parsed p) {
  if (!p.doc_ || p.doc_->document.capacity() > MAX_SPARE_TEXT) return;
  p.doc_->root = dom::element();
  std::lock_guard lock(state_->mu);
  if (!state_->spare) state_->spare = std::move(p.doc_);
}

std::size_t padding() { return simdjson::SIMDJSON_PADDING; }

std::uint64_t footprint(const Parsed& p) {
  if (!p.ok()) return 0;
  // What the document allocates for a text of its capacity: one tape slot
  // per byte and string room of five thirds of it.
  const std::uint64_t cap = p.doc()->document.capacity();
  auto round64 = [](std::uint64_t n) { return (n + 63) / 64 * 64; };
  return round64(cap + 3) * sizeof(std::uint64_t) + round64(5 * cap / 3 + simdjson::SIMDJSON_PADDING);
}

bool same_elements(const Parsed& a, const Parsed& b) {
  auto ea = elements_of(a), eb = elements_of(b);
  return ea && eb && equal(*ea, *eb);
}

std::optional<std::uint32_t> count_live_elements(const Parsed& s) { return element_facts(s).live; }

ElementFacts element_facts(const Parsed& s) {
  ElementFacts facts;
  auto e = elements_of(s);
  if (!e || e->type() != Type::ARRAY) return facts;
  std::uint64_t n = 0;
  for (dom::element el : dom::array(*e)) {
    if (is_deleted(el))
      facts.any_deleted = true;
    else
      ++n;
  }
  if (n <= std::numeric_limits<std::uint32_t>::max()) facts.live = static_cast<std::uint32_t>(n);
  return facts;
}

namespace {

// How a string byte is written: 0 as it is, else the letter of its escape
// ('u' for \u00XX).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();

// Whether any of the eight bytes of `w` is escaped: a quote, a backslash or
// a byte below 0x20.
constexpr bool any_escaped(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return (has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs)) != 0;
}

// A parsed scene written out as compact JSON into one buffer, straight from
// the parse: no spaces or line breaks, every object's members in ascending
// byte order of their keys (of a repeated key, the last value), the scene's
// "elements" without the deleted ones. Numbers and strings are written as
// the project's JSON library writes them: integers in decimal, floats in its
// shortest round-trip form ("1.0", "-0.0", "1e+20", "1.5e-07"); in strings
// '"', '\\', \b \f \n \r \t escaped, other control bytes as \u00XX
// (lower-case hex), everything else, UTF-8 included, as it is.
class SortedEncoder {
 public:
  explicit SortedEncoder(std::size_t expected) { grow(expected); }

  void scene(dom::object root) { object(root, 0, true); }

  // The text, with room for the parser's padding past its end.
  std::string take() {
    room(simdjson::SIMDJSON_PADDING);
    buf_.resize(n_);
    return std::move(buf_);
  }

 private:
  struct Member {
    std::string_view key;
    dom::element value;
  };
  // The keys of an object in their order, and the places of the members
  // written, in the order written.
  struct Shape {
    std::vector<std::string_view> keys;
    std::vector<std::uint32_t> order;
  };
  // Elements come in a few kinds, each with its members in the same order:
  // the order of the last few key lists seen at a depth is kept, so most
  // objects are not sorted but matched.
  static constexpr std::size_t kShapes = 8;
  struct Level {
    std::vector<Member> members;
    std::array<Shape, kShapes> shapes;
    std::size_t next = 0;
  };

  // At least `k` bytes free past the end.
  char* room(std::size_t k) {
    if (buf_.size() - n_ < k) [[unlikely]]
      grow(k);
    return buf_.data() + n_;
  }
  [[gnu::noinline]] void grow(std::size_t k) { buf_.resize(std::max(buf_.size() * 2, n_ + k)); }
  void put(char c) {
    *room(1) = c;
    ++n_;
  }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    n_ += s.size();
  }

  void value(dom::element v, std::size_t depth) {
    switch (v.type()) {
      case Type::STRING: string(std::string_view(v)); break;
      case Type::INT64: number(int64_t(v)); break;
      case Type::UINT64: number(uint64_t(v)); break;
      case Type::DOUBLE: floating(double(v)); break;
      case Type::BOOL: put(bool(v) ? std::string_view("true") : std::string_view("false")); break;
      case Type::ARRAY: array(dom::array(v), depth, false); break;
      case Type::OBJECT: object(dom::object(v), depth, false); break;
      default: put("null"); break;
    }
  }

  template <typename Int>
  void number(Int i) {
    char* p = room(24);
    n_ = static_cast<std::size_t>(std::to_chars(p, p + 24, i).ptr - buf_.data());
  }

  void floating(double d) {
    if (!std::isfinite(d)) return put("null");
    char* p = room(64);
    n_ = static_cast<std::size_t>(nlohmann::detail::to_chars(p, p + 64, d) - buf_.data());
  }

  void string(std::string_view s) {
    const char* d = s.data();
    const std::size_t len = s.size();
    room(len + 2);
    put('"');
    std::size_t i = 0;
    while (i < len) {
      // The run of bytes written as they are.
      std::size_t j = i;
      for (std::uint64_t w; j + 8 <= len; j += 8) {
        std::memcpy(&w, d + j, 8);
        if (any_escaped(w)) break;
      }
      while (j < len && !kEscape[static_cast<unsigned char>(d[j])]) ++j;
      put(std::string_view(d + i, j - i));
      if (j == len) break;
      const unsigned char c = static_cast<unsigned char>(d[j]);
      char* p = room(6 + (len - j));
      p[0] = '\\';
      p[1] = kEscape[c];
      if (p[1] == 'u') {
        static constexpr char kHex[] = "0123456789abcdef";
        p[2] = '0';
        p[3] = '0';
        p[4] = kHex[c >> 4];
        p[5] = kHex[c & 15];
        n_ += 6;
      } else {
        n_ += 2;
      }
      i = j + 1;
    }
    put('"');
  }

  void array(dom::array a, std::size_t depth, bool drop_deleted) {
    put('[');
    bool first = true;
    for (dom::element e : a) {
      if (drop_deleted && is_deleted(e)) continue;
      if (!first) put(',');
      first = false;
      value(e, depth + 1);
    }
    put(']');
  }

  // The shape of the members gathered at `level`: a kept one with the same
  // keys in the same order, else a new one, sorted.
  static const Shape& shape_of(Level& level) {
    const std::vector<Member>& m = level.members;
    for (const Shape& s : level.shapes) {
      if (s.keys.size() != m.size()) continue;
      std::size_t i = 0;
      while (i < m.size() && s.keys[i] == m[i].key) ++i;
      if (i == m.size()) return s;
    }
    Shape& s = level.shapes[level.next++ % kShapes];
    s.keys.clear();
    s.order.clear();
    for (std::uint32_t i = 0; i < m.size(); ++i) {
      s.keys.push_back(m[i].key);
      s.order.push_back(i);
    }
    // By key, and of a repeated key the later places after the earlier.
    std::sort(s.order.begin(), s.order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int c = m[a].key.compare(m[b].key);
      return c < 0 || (c == 0 && a < b);
    });
    // Of a repeated key only the last value is written.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.order.size(); ++i)
      if (i + 1 == s.order.size() || m[s.order[i + 1]].key != m[s.order[i]].key) s.order[kept++] = s.order[i];
    s.order.resize(kept);
    return s;
  }

  void object(dom::object obj, std::size_t depth, bool root) {
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    Level& level = levels_[depth];
    std::vector<Member>& m = level.members;
    m.clear();
    for (auto field : obj) m.push_back({field.key, field.value});
    const Shape& shape = shape_of(level);
    put('{');
    bool first = true;
    for (std::uint32_t place : shape.order) {
      if (!first) put(',');
      first = false;
      string(m[place].key);
      put(':');
      const dom::element v = m[place].value;
      if (root && m[place].key == "elements" && v.type() == Type::ARRAY) array(dom::array(v), depth, true);
      else value(v, depth + 1);
    }
    put('}');
  }

  std::string buf_;
  std::size_t n_ = 0;
  // Per depth, the members of the object open there and the shapes seen
  // (a deque: growing it leaves the levels of the objects still open in
  // place).
  std::deque<Level> levels_;
};

}  // namespace

std::optional<std::string> compacted(std::string_view text, const Parsed& parsed) {
  if (!element_facts(parsed).any_deleted) return std::nullopt;
  try {
    SortedEncoder out(text.size());
    out.scene(dom::object(parsed.doc()->root));
    return out.take();
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // stored as received
  }
}

std::string compact_deleted(std::string_view text, const Parsed& parsed) {
  auto out = compacted(text, parsed);
  return out ? std::move(*out) : std::string(text);
}

}  // namespace korvale::board::scene
