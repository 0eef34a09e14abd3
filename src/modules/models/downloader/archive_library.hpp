// libarchive, loaded on first use: the program does not link it (nor the
// compression and XML libraries it brings), so start-up pays nothing for it
// until a model bundle is unpacked. The functions the unpacking calls, by
// their libarchive names without the "archive_" prefix. Types and constants
// come from the library's own headers as usual.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "util/result.hpp"

namespace korvale::downloader::archive_lib {

struct Library {
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_support_filter_bzip2) read_support_filter_bzip2 = nullptr;
  decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&archive_read_open_fd) read_open_fd = nullptr;
  decltype(&archive_read_next_header) read_next_header = nullptr;
  decltype(&archive_read_data_block) read_data_block = nullptr;
  decltype(&archive_read_data_skip) read_data_skip = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_write_disk_new) write_disk_new = nullptr;
  decltype(&archive_write_disk_set_options) write_disk_set_options = nullptr;
  decltype(&archive_write_header) write_header = nullptr;
  decltype(&archive_write_data_block) write_data_block = nullptr;
  decltype(&archive_write_finish_entry) write_finish_entry = nullptr;
  decltype(&archive_write_close) write_close = nullptr;
  decltype(&archive_write_free) write_free = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_symlink) entry_symlink = nullptr;
  decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&archive_entry_size) entry_size = nullptr;
  decltype(&archive_entry_set_pathname) entry_set_pathname = nullptr;
  decltype(&archive_entry_set_hardlink) entry_set_hardlink = nullptr;
};

// The library, loaded once (thread-safe). Errors:
// "libarchive.so.13: {loader's text}", "libarchive.so.13 lacks {function}".
const Result<const Library*>& library();

}  // namespace korvale::downloader::archive_lib
