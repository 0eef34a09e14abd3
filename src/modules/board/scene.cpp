#include "modules/board/scene.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace korvale::board::scene {

// Plain nlohmann::json keeps object members in a sorted map: equality ignores
// member order and the compact dump writes keys in byte order.
struct Parsed::Doc {
  nlohmann::json value;
};

Parsed::Parsed() = default;
Parsed::~Parsed() = default;
Parsed::Parsed(Parsed&&) noexcept = default;
Parsed& Parsed::operator=(Parsed&&) noexcept = default;
bool Parsed::ok() const { return doc_ != nullptr; }

namespace {

// The deepest nesting of arrays and objects, counted over the raw text
// (strings skipped); stops early past `limit`.
std::size_t nesting_depth(std::string_view t, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return deepest;
}

const nlohmann::json* elements_of(const Parsed& s) {
  if (!s.ok() || !s.doc()->value.is_object()) return nullptr;
  auto it = s.doc()->value.find("elements");
  return it == s.doc()->value.end() ? nullptr : &*it;
}

bool is_deleted(const nlohmann::json& element) {
  if (!element.is_object()) return false;
  auto it = element.find("isDeleted");
  return it != element.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Parsed parse(std::string_view text) {
  Parsed p;
  if (nesting_depth(text, MAX_DEPTH) > MAX_DEPTH) return p;
  auto v = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return p;
  p.doc_ = std::make_unique<Parsed::Doc>(Parsed::Doc{std::move(v)});
  return p;
}

bool same_elements(const Parsed& a, const Parsed& b) {
  const auto* ea = elements_of(a);
  const auto* eb = elements_of(b);
  return ea && eb && *ea == *eb;
}

std::optional<std::uint32_t> count_live_elements(const Parsed& s) {
  const auto* e = elements_of(s);
  if (!e || !e->is_array()) return std::nullopt;
  std::uint64_t n = 0;
  for (const auto& el : *e)
    if (!is_deleted(el)) ++n;
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::string compact_deleted(std::string_view text, Parsed&& parsed) {
  if (!parsed.ok() || !parsed.doc()->value.is_object()) return std::string(text);
  auto& doc = parsed.doc()->value;
  auto it = doc.find("elements");
  if (it == doc.end() || !it->is_array()) return std::string(text);
  auto& arr = it->get_ref<nlohmann::json::array_t&>();
  const std::size_t before = arr.size();
  std::erase_if(arr, is_deleted);
  if (arr.size() == before) return std::string(text);
  try {
    return doc.dump();
  } catch (const std::exception&) {
    return std::string(text);
  }
}

}  // namespace korvale::board::scene
