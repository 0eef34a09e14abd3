#include "modules/remote/peer/av_library.hpp"

#include <fmt/format.h>

#include "util/lazy_library.hpp"

namespace korvale::remote {
namespace {

namespace lazy = util::lazy_library;

#define KORVALE_SONAME(lib, major) #lib ".so." KORVALE_STR(major)
#define KORVALE_STR(x) #x

Result<const AvLibrary*> load() {
  constexpr const char* kCodec = KORVALE_SONAME(libavcodec, LIBAVCODEC_VERSION_MAJOR);
  constexpr const char* kUtil = KORVALE_SONAME(libavutil, LIBAVUTIL_VERSION_MAJOR);
  auto codec = lazy::open_system(kCodec);
  if (!codec) return fail(codec.error());
  auto util = lazy::open_system(kUtil);
  if (!util) return fail(util.error());
  // Never freed: encoders may run until the process ends.
  auto* lib = new AvLibrary;
  std::string missing;
  const auto bind = [&](void* handle, const char* soname, const char* name, auto& fn) {
    if (missing.empty() && !lazy::resolve(handle, name, fn)) missing = fmt::format("{} lacks {}", soname, name);
  };
  bind(*codec, kCodec, "avcodec_find_encoder_by_name", lib->avcodec_find_encoder_by_name);
  bind(*codec, kCodec, "avcodec_alloc_context3", lib->avcodec_alloc_context3);
  bind(*codec, kCodec, "avcodec_open2", lib->avcodec_open2);
  bind(*codec, kCodec, "avcodec_send_frame", lib->avcodec_send_frame);
  bind(*codec, kCodec, "avcodec_receive_packet", lib->avcodec_receive_packet);
  bind(*codec, kCodec, "avcodec_free_context", lib->avcodec_free_context);
  bind(*codec, kCodec, "av_packet_alloc", lib->av_packet_alloc);
  bind(*codec, kCodec, "av_packet_unref", lib->av_packet_unref);
  bind(*codec, kCodec, "av_packet_free", lib->av_packet_free);
  bind(*util, kUtil, "av_frame_alloc", lib->av_frame_alloc);
  bind(*util, kUtil, "av_frame_unref", lib->av_frame_unref);
  bind(*util, kUtil, "av_frame_free", lib->av_frame_free);
  bind(*util, kUtil, "av_opt_set", lib->av_opt_set);
  decltype(&::av_log_set_level) set_level = nullptr;
  bind(*util, kUtil, "av_log_set_level", set_level);
  if (!missing.empty()) {
    delete lib;
    return fail(missing);
  }
  set_level(AV_LOG_ERROR);  // the library's statistics are not ours to print
  return lib;
}

}  // namespace

const Result<const AvLibrary*>& av_library() {
  static const Result<const AvLibrary*> loaded = load();
  return loaded;
}

}  // namespace korvale::remote
