#include "platform/linux/sd_bus_library.hpp"

#include "util/lazy_library.hpp"

namespace korvale::platform::sd_bus_lib {
namespace {

namespace lazy = util::lazy_library;

Result<const Library*> load() {
  return lazy::load_system<Library>("libsystemd.so.0", [](lazy::Symbols& bind, Library& sd) {
    bind("sd_bus_open_system", sd.open_system);
    bind("sd_bus_call_method", sd.call_method);
    bind("sd_bus_message_read", sd.message_read);
    bind("sd_bus_message_unref", sd.message_unref);
    bind("sd_bus_error_free", sd.error_free);
    bind("sd_bus_flush_close_unref", sd.flush_close_unref);
  });
}

}  // namespace

const Result<const Library*>& library() {
  static const Result<const Library*> loaded = load();
  return loaded;
}

}  // namespace korvale::platform::sd_bus_lib
