// Per-user places on Linux.
//
// app-data:  $XDG_DATA_HOME (else ~/.local/share) joined with the application identifier
// documents: $XDG_DOCUMENTS_DIR (else ~/Documents)
// downloads: $XDG_DOWNLOAD_DIR (else ~/Downloads)
// Relative XDG values are ignored, as the XDG base-directory rules require.
#pragma once

#include <filesystem>
#include <string_view>

#include "framework/result.hpp"

namespace korvale::fw::paths {

Result<std::filesystem::path> home_dir();
Result<std::filesystem::path> data_dir();
Result<std::filesystem::path> app_data_dir(std::string_view identifier);
Result<std::filesystem::path> document_dir();
Result<std::filesystem::path> download_dir();
// The folder for per-user runtime files ($XDG_RUNTIME_DIR), if set and absolute.
Result<std::filesystem::path> runtime_dir();
Result<std::filesystem::path> executable_path();

}  // namespace korvale::fw::paths
