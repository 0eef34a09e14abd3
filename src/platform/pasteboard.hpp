// The system's general pasteboard (the clipboard): items of plain text, PNG
// data and file references, a change count, and reading text back.
//
// A write replaces the whole contents in one step: the contents are cleared
// (the change count goes up by one), then the new items are stored in order.
// When the system refuses the items, the pasteboard stays cleared (empty).
//
// The process has one pasteboard, `platform::pasteboard()`. On Linux it is an
// in-memory model that tests and checks read back (the "pasteboard" platform
// input); `testing::pasteboard` below injects a refusal. Thread-safe: writes
// may come from the main thread and from command tasks at once; each write
// clears and stores under one lock, so items of two writes never interleave
// and the last writer wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvale::platform {

struct PasteboardItem {
  enum class Kind { Text, Png, FileUrl };
  Kind kind = Kind::Text;
  std::string data;  // the text (UTF-8), the PNG bytes, or the file URL's absolute string
  bool operator==(const PasteboardItem&) const = default;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Clears the contents, then stores `items` (one pasteboard item each, in
  // order). False when the system refuses them; the pasteboard is then empty.
  virtual bool write_objects(std::vector<PasteboardItem> items) = 0;
  // The first text item's string, or none.
  virtual std::optional<std::string> read_text() const = 0;
  // Goes up by one with every clear.
  virtual int64_t change_count() const = 0;
  // The current items, in pasteboard order.
  virtual std::vector<PasteboardItem> items() const = 0;
};

// The process's general pasteboard.
Pasteboard& pasteboard();

namespace testing::pasteboard {
// Empty contents, change count 0, no refusal armed.
void reset();
// The next write is refused (after clearing); later writes work again.
void refuse_next_write();
}  // namespace testing::pasteboard

}  // namespace korvale::platform
