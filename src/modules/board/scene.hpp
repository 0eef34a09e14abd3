// The few things the store reads in a scene: its "elements" array and each
// element's "isDeleted" flag. A scene is parsed once per save and the parsed
// form is shared by the unchanged-check, the live count and the compaction.
//
// Parsing is strict JSON (UTF-8, nothing after the value, integers within
// 64 bits); a scene nested deeper than MAX_DEPTH counts as unparsable, as
// does one that fails any of these. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::board::scene {

inline constexpr std::size_t MAX_DEPTH = 512;

class Recycler;

// A parsed scene; empty when the text was not JSON.
class Parsed {
 public:
  Parsed();
  ~Parsed();
  Parsed(Parsed&&) noexcept;
  Parsed& operator=(Parsed&&) noexcept;

  bool ok() const;
  struct Doc;
  Doc* doc() const { return doc_.get(); }

 private:
  friend Parsed parse_text(std::string_view text, bool padded);
  friend class Recycler;
  std::unique_ptr<Doc> doc_;
};

Parsed parse(std::string_view text);
// The same for a string whose spare capacity holds at least `padding()` bytes
// past its end: it is parsed where it lies, with no copy of the text. A
// string without that room is parsed as above.
Parsed parse_owned(const std::string& text);
// The spare capacity `parse_owned` reads past the text's end.
std::size_t padding();

// Parses that reuse memory: the parser's working buffers, and the room of a
// parsed form given back once nothing needs it. Saves of a large scene, one
// after another, then fill pages the process already has instead of having
// tens of megabytes mapped and zeroed afresh for each. Parses as the
// functions above. Thread-safe: a parse that finds the memory taken by
// another one uses fresh memory.
class Recycler {
 public:
  // A parsed form whose room exceeds this many bytes of text is not kept.
  static constexpr std::size_t MAX_SPARE_TEXT = std::size_t{32} << 20;

  Recycler();
  ~Recycler();
  Recycler(const Recycler&) = delete;
  Recycler& operator=(const Recycler&) = delete;

  Parsed parse(std::string_view text);
  Parsed parse_owned(const std::string& text);
  // Keeps `p`'s memory for a later parse; at most one form is kept.
  void give_back(Parsed p);
  // Parses that refilled a form given back.
  std::uint64_t refills() const;

 private:
  Parsed parse_text(std::string_view text, bool padded);
  struct State;
  std::unique_ptr<State> state_;
};

// Bytes the parsed form holds in memory (0 when not parsed).
std::uint64_t footprint(const Parsed& p);

// Both parsed, both with "elements", and the two values equal as JSON values
// (member order does not matter).
bool same_elements(const Parsed& a, const Parsed& b);

// Elements whose "isDeleted" is not the boolean true; none when not parsed,
// without an "elements" array, or beyond 32 bits.
std::optional<std::uint32_t> count_live_elements(const Parsed& s);

// Both of the above in one pass over the elements: the live count as
// count_live_elements gives it, and whether `compacted` has a text to give
// (an element's "isDeleted" is true).
struct ElementFacts {
  std::optional<std::uint32_t> live;
  bool any_deleted = false;
};
ElementFacts element_facts(const Parsed& s);

// The bytes to store: when elements with "isDeleted": true were removed, the
// document re-encoded compactly (no spaces or line breaks, every object's
// members in ascending byte order of their keys, the last of a repeated key),
// byte for byte as the project's JSON library (nlohmann::json) dumps it;
// otherwise `text` unchanged. `parsed` is the parse of `text`.
std::string compact_deleted(std::string_view text, const Parsed& parsed);
// The re-encoded text when elements were removed as above (with room for the
// parser's padding past its end); nullopt when `text` is stored as received.
// `text` only sizes the buffer.
std::optional<std::string> compacted(std::string_view text, const Parsed& parsed);

}  // namespace korvale::board::scene
