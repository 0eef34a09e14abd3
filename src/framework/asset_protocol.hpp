// The asset scheme: pages load the user's local files (screenshots, audio,
// video of prompts, drafts, boards and recordings) by an asset URL whose path
// is the file's absolute path, percent-encoded.
//
// A request is served only when all of these hold:
//   - the path percent-decodes cleanly (no NUL) and is absolute;
//   - no component is ".." (in the raw or the decoded text);
//   - the path, and its canonical form (symlinks resolved), match the scope;
//   - the canonical path is a regular file (a FIFO, socket or device is
//     refused at once: 404; the file is opened non-blocking).
// The body is streamed: `HttpResponse::stream` reads the file (or the range)
// in pieces as it is written out, so a large recording never sits in memory.
// Scope globs: `*` matches one path component, `**` any depth; neither
// matches a component that begins with "." (hidden files stay private).
// Byte ranges ("bytes=a-b", "bytes=a-", "bytes=-n") answer 206, an
// unsatisfiable range 416; other Range forms are ignored (full 200).
// Errors: 400 malformed, 403 refused (outside the scope or ".."), 404 missing.
// Thread-safe: an AssetScope is immutable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "framework/result.hpp"

namespace korvale::fw::asset_protocol {

// "%41" -> "A". Fails on a bad escape or a NUL byte.
Result<std::string> percent_decode(std::string_view text);

// The MIME type for a file name, by its extension (application/octet-stream if unknown).
std::string mime_type(std::string_view path);

class AssetScope {
 public:
  // Expands `$APPDATA` and `$DOCUMENT` in `patterns`. Fails on a pattern that
  // names another variable or is not absolute after expansion.
  static Result<AssetScope> build(const std::vector<std::string>& patterns, const std::filesystem::path& app_data,
                                  const std::filesystem::path& documents);
  // The application's scope: its configuration's patterns over its app-data
  // and Documents folders.
  static Result<AssetScope> for_app(const AppHandle& app);

  // True when the absolute, lexically normal `path` matches a pattern.
  bool matches(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::filesystem::path root;            // literal part, as written
    std::filesystem::path canonical_root;  // with symlinks resolved where it exists
    std::vector<std::string> tail;         // glob components below the root
  };
  static bool match_entry(const Entry& e, const std::filesystem::path& root, const std::filesystem::path& path);
  std::vector<Entry> entries_;
};

// Serves one asset request; a file body comes as `stream`. `url_path` is the URL's path (query and fragment
// are ignored); `range` is the Range header, if any.
HttpResponse serve(const AssetScope& scope, std::string_view url_path, std::optional<std::string_view> range);

}  // namespace korvale::fw::asset_protocol
