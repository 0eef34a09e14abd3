// The phone's video path beside plain baselines, in one run:
//   encoder: our Encoder (libx264 via libavcodec, then Annex B) against
//            libavcodec's own encode loop on the same frames and settings;
//            target: at most 1.10 × the baseline.
//   annexb:  avcc_to_annexb against a plain copy of the same bytes;
//            target: at most 2 ×.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstring>

#include "modules/remote/peer/annexb.hpp"
#include "modules/remote/peer/encoder.hpp"

using namespace korvale;
using namespace korvale::remote;

namespace {

constexpr std::uint32_t kW = 1280, kH = 832;

platform::capture::PixelBuffer frame(int i) {
  platform::capture::PixelBuffer b{kW, kH, platform::capture::PixelFormat::Nv12FullRange, {}};
  b.planes = {std::vector<std::uint8_t>(std::size_t{kW} * kH), std::vector<std::uint8_t>(std::size_t{kW} * kH / 2, 128)};
  for (std::size_t p = 0; p < b.planes[0].size(); ++p) b.planes[0][p] = static_cast<std::uint8_t>((p * 7 + i * 13) & 0xff);
  return b;
}

void BM_OurEncoder(benchmark::State& state) {
  auto [tx, rx] = fw::channel<encoder::EncodedFrame>();
  auto enc = encoder::Encoder::create(0, kW, kH, 24, 4'000'000, tx);
  std::vector<platform::capture::PixelBuffer> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(frame(i));
  int i = 0;
  for (auto _ : state) {
    (void)(*enc)->encode(frames[i++ % frames.size()]);
    while (auto f = rx.try_recv()) benchmark::DoNotOptimize(f->bytes.data());
  }
}

void BM_LibavcodecLoop(benchmark::State& state) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kW;
  c->height = kH;
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->time_base = AVRational{1, 24};
  c->gop_size = 48;
  c->max_b_frames = 0;
  c->bit_rate = 4'000'000;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "profile", "baseline", 0);
  av_opt_set(c->priv_data, "x264-params", "annexb=0:repeat-headers=0:scenecut=0", 0);
  avcodec_open2(c, codec, nullptr);
  AVFrame* f = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  std::vector<platform::capture::PixelBuffer> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(frame(i));
  std::int64_t i = 0;
  for (auto _ : state) {
    const auto& b = frames[static_cast<std::size_t>(i) % frames.size()];
    av_frame_unref(f);
    f->format = AV_PIX_FMT_NV12;
    f->width = kW;
    f->height = kH;
    f->data[0] = const_cast<std::uint8_t*>(b.planes[0].data());
    f->linesize[0] = kW;
    f->data[1] = const_cast<std::uint8_t*>(b.planes[1].data());
    f->linesize[1] = kW;
    f->pts = i++;
    avcodec_send_frame(c, f);
    f->data[0] = f->data[1] = nullptr;
    while (avcodec_receive_packet(c, pkt) == 0) {
      benchmark::DoNotOptimize(pkt->data);
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
}

std::vector<std::uint8_t> length_prefixed(std::size_t units, std::size_t size) {
  std::vector<std::uint8_t> out;
  for (std::size_t u = 0; u < units; ++u) {
    out.push_back(static_cast<std::uint8_t>(size >> 24));
    out.push_back(static_cast<std::uint8_t>(size >> 16));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), size, static_cast<std::uint8_t>(u));
  }
  return out;
}

void BM_AnnexB(benchmark::State& state) {
  auto data = length_prefixed(8, 16384);
  for (auto _ : state) benchmark::DoNotOptimize(annexb::avcc_to_annexb(data, 4, {{0x67, 1, 2}, {0x68, 3}}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_PlainCopy(benchmark::State& state) {
  auto data = length_prefixed(8, 16384);
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 32);
    out.insert(out.end(), data.begin(), data.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK(BM_OurEncoder)->Unit(benchmark::kMillisecond)->Iterations(48);
BENCHMARK(BM_LibavcodecLoop)->Unit(benchmark::kMillisecond)->Iterations(48);
BENCHMARK(BM_AnnexB);
BENCHMARK(BM_PlainCopy);
BENCHMARK_MAIN();
