#include "util/text_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "util/atomic_file.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"

namespace korvale::util {

namespace fs = std::filesystem;

Result<std::string> read_text_document(const fs::path& path, std::string_view what) {
  const auto failed = [&](std::string_view reason) {
    return fail("read " + std::string(what) + ": " + std::string(reason));
  };
  auto read = read_regular(path);
  if (!read && read.error() == ENOENT) return std::string();
  if (!read) return failed(open_error_text(read.error()));
  std::string text = std::move(*read);
  if (lossy_utf8(text) != text) return failed("stream did not contain valid UTF-8");
  return text;
}

Result<void> replace_text_document(const fs::path& path, std::string_view text,
                                   std::string_view mkdir_label) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(std::string(mkdir_label) + ": " + ec.message());
  if (auto w = atomic_write(path, text, partial_path(path)); !w) {
    const std::string& err = w.error();
    const auto colon = err.find(": ");
    const std::string reason = colon == std::string::npos ? err : err.substr(colon + 2);
    return fail((err.starts_with("rename: ") ? "rename: " : "write tmp: ") + reason);
  }
  return {};
}

}  // namespace korvale::util
