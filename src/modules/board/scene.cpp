#include "modules/board/scene.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <atomic>
#include <mutex>
#include <vector>

#include <simdjson.h>

#include "util/json_read.hpp"
#include "util/json_write.hpp"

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

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// Compact JSON with every object's keys in byte order. `drop_deleted` filters
// the elements of the array it is given (the scene's "elements").
void write_value(std::string& out, dom::element v, bool drop_deleted = false) {
  switch (v.type()) {
    case Type::STRING: write_string(out, std::string_view(v)); break;
    case Type::INT64: out += fmt::format("{}", int64_t(v)); break;
    case Type::UINT64: out += fmt::format("{}", uint64_t(v)); break;
    case Type::DOUBLE: out += util::format_f64(double(v)); break;
    case Type::BOOL: out += bool(v) ? "true" : "false"; break;
    case Type::NULL_VALUE: out += "null"; break;
    case Type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (dom::element e : dom::array(v)) {
        if (drop_deleted && is_deleted(e)) continue;
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e);
      }
      out.push_back(']');
      break;
    }
    case Type::OBJECT: {
      out.push_back('{');
      bool first = true;
      for (auto& [key, value] : members_sorted(dom::object(v))) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_value(out, value);
      }
      out.push_back('}');
      break;
    }
    default: out += "null"; break;
  }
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

// The scene re-encoded compactly with sorted keys and its deleted elements
// left out: what is stored when the received text cannot be spliced.
std::string reencoded(const Parsed& parsed) {
  std::string out;
  out.push_back('{');
  bool first = true;
  for (auto& [key, value] : members_sorted(dom::object(parsed.doc()->root))) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, key);
    out.push_back(':');
    write_value(out, value, key == "elements");
  }
  out.push_back('}');
  return out;
}

constexpr std::array<bool, 256> byte_table(std::string_view bytes) {
  std::array<bool, 256> t{};
  for (char c : bytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kStructural = byte_table("\"{}[]");
constexpr std::array<bool, 256> kStop = byte_table(",}] \t\n\r");

// Walks a text the parser accepted, value by value, to find where each one
// lies. It trusts the text to be JSON; a byte where the walk expects another
// makes it fail (`broken`), never read past the end.
class TextWalk {
 public:
  explicit TextWalk(std::string_view text) : s_(text.data()), n_(text.size()) {
    if (text.starts_with("\xEF\xBB\xBF")) i_ = 3;
  }
  std::size_t at() const { return i_; }
  bool broken() const { return broken_; }
  void space() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Steps over `c` (after white space).
  void expect(char c) {
    space();
    if (i_ < n_ && s_[i_] == c) ++i_;
    else broken_ = true;
  }
  bool next_is(char c) {
    space();
    return i_ < n_ && s_[i_] == c;
  }
  // Steps over one value, starting at its first byte.
  void value() {
    space();
    if (broken_ || i_ >= n_) {
      broken_ = true;
      return;
    }
    const char c = s_[i_];
    if (c == '"') return string();
    if (c != '{' && c != '[') {
      while (i_ < n_ && !kStop[static_cast<unsigned char>(s_[i_])]) ++i_;
      return;
    }
    std::size_t depth = 0;
    while (i_ < n_) {
      const char b = s_[i_];
      if (!kStructural[static_cast<unsigned char>(b)]) {
        ++i_;
        continue;
      }
      if (b == '"') {
        string();
        if (broken_) return;
        continue;
      }
      ++i_;
      if (b == '{' || b == '[') {
        ++depth;
      } else if (--depth == 0) {
        return;
      }
    }
    broken_ = true;
  }

 private:
  void string() {
    const std::size_t open = i_++;
    while (true) {
      const void* q = i_ < n_ ? std::memchr(s_ + i_, '"', n_ - i_) : nullptr;
      if (!q) {
        broken_ = true;
        i_ = n_;
        return;
      }
      const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(q) - s_);
      std::size_t run = quote;
      while (run > open + 1 && s_[run - 1] == '\\') --run;
      i_ = quote + 1;
      if ((quote - run) % 2 == 0) return;  // not escaped
    }
  }

  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  bool broken_ = false;
};

// The received text with the deleted elements' bytes cut out: everything
// else, kept elements and the white space between them included, as it
// came. `member` is the place of the "elements" member among the root's
// members, `gone` the places of the deleted elements, ascending. nullopt
// when the walk does not find the text as the parser read it.
std::optional<std::string> spliced(std::string_view text, std::size_t member, std::size_t count,
                                   const std::vector<std::size_t>& gone) {
  TextWalk walk(text);
  walk.expect('{');
  for (std::size_t m = 0; m < member && !walk.broken(); ++m) {
    walk.value();  // the key
    walk.expect(':');
    walk.value();
    walk.expect(',');
  }
  walk.value();
  walk.expect(':');
  walk.expect('[');
  if (walk.broken()) return std::nullopt;
  const std::size_t open = walk.at();
  std::string out;
  out.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  out.append(text.substr(0, open));
  std::size_t prev_end = open;  // where the previous element ended
  std::size_t first_start = 0;
  bool kept_any = false;
  std::size_t g = 0;
  for (std::size_t e = 0; e < count; ++e) {
    if (e > 0) walk.expect(',');
    walk.space();
    const std::size_t start = walk.at();
    if (e == 0) first_start = start;
    walk.value();
    if (walk.broken()) return std::nullopt;
    const std::size_t end = walk.at();
    if (g < gone.size() && gone[g] == e) {
      ++g;
    } else {
      // The white space before the first element, or the separator that
      // came before this one.
      if (kept_any) out.append(text.substr(prev_end, start - prev_end));
      else out.append(text.substr(open, first_start - open));
      out.append(text.substr(start, end - start));
      kept_any = true;
    }
    prev_end = end;
  }
  if (!walk.next_is(']') || g != gone.size()) return std::nullopt;
  if (!kept_any && count > 0) out.append(text.substr(open, first_start - open));
  out.append(text.substr(prev_end));
  return out;
}

}  // namespace

std::optional<std::string> compacted(std::string_view text, const Parsed& parsed) {
  if (!parsed.ok() || parsed.doc()->root.type() != Type::OBJECT) return std::nullopt;
  // The last "elements" member is the one a reader takes.
  std::size_t member = 0, index = 0;
  std::optional<dom::element> elements;
  for (auto field : dom::object(parsed.doc()->root)) {
    if (field.key == "elements") {
      elements = field.value;
      member = index;
    }
    ++index;
  }
  if (!elements || elements->type() != Type::ARRAY) return std::nullopt;
  std::vector<std::size_t> gone;
  std::size_t count = 0;
  for (dom::element el : dom::array(*elements)) {
    if (is_deleted(el)) gone.push_back(count);
    ++count;
  }
  if (gone.empty()) return std::nullopt;
  if (auto out = spliced(text, member, count, gone)) return out;
  return reencoded(parsed);
}

std::string compact_deleted(std::string_view text, const Parsed& parsed) {
  auto out = compacted(text, parsed);
  return out ? std::move(*out) : std::string(text);
}

}  // namespace korvale::board::scene
