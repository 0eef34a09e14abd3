// libavcodec and libavutil, loaded when the first video encoder is made: the
// program does not link them (libavcodec brings dozens of codec libraries),
// so a run that never shares its screen pays nothing for them. The functions
// the encoder calls, by their own names.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "framework/result.hpp"

namespace korvale::remote {

struct AvLibrary {
  decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_send_frame) avcodec_send_frame = nullptr;
  decltype(&::avcodec_receive_packet) avcodec_receive_packet = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_unref) av_frame_unref = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_opt_set) av_opt_set = nullptr;
};

// The libraries, loaded once (thread-safe) with their log cut to errors.
// Error: "libavcodec.so.N: {loader's text}" or "libavcodec.so.N lacks {function}".
const Result<const AvLibrary*>& av_library();

}  // namespace korvale::remote
