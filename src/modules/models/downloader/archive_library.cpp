#include "modules/models/downloader/archive_library.hpp"

#include "util/lazy_library.hpp"

namespace korvale::downloader::archive_lib {
namespace {

namespace lazy = util::lazy_library;

Result<const Library*> load() {
  return lazy::load_system<Library>("libarchive.so.13", [](lazy::Symbols& bind, Library& a) {
    bind("archive_error_string", a.error_string);
    bind("archive_read_new", a.read_new);
    bind("archive_read_support_filter_bzip2", a.read_support_filter_bzip2);
    bind("archive_read_support_format_tar", a.read_support_format_tar);
    bind("archive_read_open_fd", a.read_open_fd);
    bind("archive_read_next_header", a.read_next_header);
    bind("archive_read_data_block", a.read_data_block);
    bind("archive_read_data_skip", a.read_data_skip);
    bind("archive_read_free", a.read_free);
    bind("archive_write_disk_new", a.write_disk_new);
    bind("archive_write_disk_set_options", a.write_disk_set_options);
    bind("archive_write_header", a.write_header);
    bind("archive_write_data_block", a.write_data_block);
    bind("archive_write_finish_entry", a.write_finish_entry);
    bind("archive_write_close", a.write_close);
    bind("archive_write_free", a.write_free);
    bind("archive_entry_pathname", a.entry_pathname);
    bind("archive_entry_filetype", a.entry_filetype);
    bind("archive_entry_symlink", a.entry_symlink);
    bind("archive_entry_hardlink", a.entry_hardlink);
    bind("archive_entry_size_is_set", a.entry_size_is_set);
    bind("archive_entry_size", a.entry_size);
    bind("archive_entry_set_pathname", a.entry_set_pathname);
    bind("archive_entry_set_hardlink", a.entry_set_hardlink);
  });
}

}  // namespace

const Result<const Library*>& library() {
  static const Result<const Library*> loaded = load();
  return loaded;
}

}  // namespace korvale::downloader::archive_lib
