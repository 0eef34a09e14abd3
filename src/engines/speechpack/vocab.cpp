#include "engines/speechpack/vocab.hpp"

#include <optional>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvale::speechpack::nemotron {

namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

// A protocol-buffer reader over one span of bytes.
struct Reader {
  std::string_view bytes;
  std::size_t pos = 0;

  bool done() const { return pos >= bytes.size(); }

  // A varint of at most 10 bytes; none when longer or cut off.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos >= bytes.size()) return std::nullopt;
      const auto b = static_cast<unsigned char>(bytes[pos++]);
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
  // Skips n bytes; false (and nothing skipped) when fewer are left.
  bool skip(std::uint64_t n) {
    if (n > bytes.size() - pos) return false;
    pos += static_cast<std::size_t>(n);
    return true;
  }
};

enum class Step { Next, Stop, Past, Bad };

// One field after its key: its text when it is length-delimited. Stop on an
// unknown wire type, Past on a value that runs past the end, Bad on a broken
// varint.
Step field_value(Reader& r, std::uint64_t wire, std::optional<std::string_view>& text) {
  text.reset();
  switch (wire) {
    case 0:
      return r.varint() ? Step::Next : Step::Bad;
    case 1:
      return r.skip(8) ? Step::Next : Step::Past;
    case 5:
      return r.skip(4) ? Step::Next : Step::Past;
    case 2: {
      auto len = r.varint();
      if (!len) return Step::Bad;
      const std::size_t start = r.pos;
      if (!r.skip(*len)) return Step::Past;
      text = r.bytes.substr(start, static_cast<std::size_t>(*len));
      return Step::Next;
    }
    default:
      return Step::Stop;
  }
}

// The text of one piece entry; none when a varint inside it is broken.
std::optional<std::string> piece_text(std::string_view entry) {
  Reader r{entry};
  std::string_view text;
  while (!r.done()) {
    auto key = r.varint();
    if (!key) return std::nullopt;
    std::optional<std::string_view> value;
    const Step step = field_value(r, *key & 7, value);
    if (step == Step::Bad) return std::nullopt;
    if (step == Step::Stop || step == Step::Past) break;
    if ((*key >> 3) == 1 && value) text = *value;
  }
  return util::lossy_utf8(text);
}

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_lang_tag(std::string_view p) {
  if (p.size() == 4) return p[0] == '<' && lower(p[1]) && lower(p[2]) && p[3] == '>';
  if (p.size() == 7)
    return p[0] == '<' && lower(p[1]) && lower(p[2]) && p[3] == '-' && upper(p[4]) && upper(p[5]) && p[6] == '>';
  return false;
}

}  // namespace

std::expected<SentencePieceVocab, error::Error> SentencePieceVocab::parse_sentencepiece_model(std::string_view bytes) {
  const auto invalid = [] { return std::unexpected(error::Error(error::Error::Kind::TokenizerError, "Invalid varint")); };
  std::vector<std::string> pieces;
  Reader r{bytes};
  while (!r.done()) {
    const std::size_t at = r.pos;
    auto key = r.varint();
    if (!key) return invalid();
    std::optional<std::string_view> value;
    const Step step = field_value(r, *key & 7, value);
    if (step == Step::Bad) return invalid();
    if (step == Step::Stop) break;
    // The file ends inside a field: it was cut short, and what it holds
    // before the cut is no vocabulary to decode with.
    if (step == Step::Past)
      return std::unexpected(error::Error(
          error::Error::Kind::TokenizerError,
          fmt::format("Failed to read tokenizer.model: field {} at byte {} runs past the end of the file ({} bytes)",
                      *key >> 3, at, bytes.size())));
    if (*key == 0x0A && value)
      if (auto text = piece_text(*value)) pieces.push_back(std::move(*text));
  }
  if (pieces.empty()) return std::unexpected(error::Error(error::Error::Kind::TokenizerError, "No tokens found in model"));
  return SentencePieceVocab(std::move(pieces));
}

std::string SentencePieceVocab::decode(std::span<const std::int64_t> ids) const {
  std::string out;
  for (const auto id : ids) {
    if (id < 0 || static_cast<std::uint64_t>(id) >= pieces_.size()) continue;
    std::string_view piece = pieces_[static_cast<std::size_t>(id)];
    for (std::size_t at; (at = piece.find(kWordMark)) != std::string_view::npos;) {
      out.append(piece.substr(0, at));
      out += ' ';
      piece.remove_prefix(at + kWordMark.size());
    }
    out.append(piece);
  }
  // Leading white space goes; trailing white space stays.
  const std::string_view both = util::trim_space(out);
  if (both.empty()) return {};
  return out.substr(static_cast<std::size_t>(both.data() - out.data()));
}

std::vector<std::int64_t> SentencePieceVocab::lang_tag_ids() const {
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < pieces_.size(); ++i)
    if (is_lang_tag(pieces_[i])) ids.push_back(static_cast<std::int64_t>(i));
  return ids;
}

}  // namespace korvale::speechpack::nemotron
