// Removal of what interrupted model downloads leave behind.
#pragma once

#include <filesystem>

namespace korvale::downloader {

// Deletes, among the model folder's own entries: files ending in ".partial",
// ".part" or ".tar.bz2", and folders starting with ".staging-". Anything
// unreadable or undeletable is skipped silently.
void cleanup_partials(const std::filesystem::path& models_dir);

}  // namespace korvale::downloader
