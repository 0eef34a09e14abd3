#include "modules/remote/peer/encoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "modules/remote/peer/annexb.hpp"
#include "modules/remote/peer/av_library.hpp"

namespace korvale::remote::encoder {

std::optional<EncodedFrame> extract_annexb(std::uint32_t ordinal, std::uint32_t fps, const CompressedSample& sample) {
  if (sample.parameter_sets.empty()) return std::nullopt;
  const bool key = !sample.not_sync;
  static const std::vector<std::vector<std::uint8_t>> kNone;
  auto bytes = annexb::avcc_to_annexb(sample.data, sample.length_size, key ? sample.parameter_sets : kNone);
  if (!bytes) return std::nullopt;
  return EncodedFrame{std::move(*bytes), ordinal, fps, key};
}

struct Encoder::Session {
  const AvLibrary* av = nullptr;  // loaded before the session is made
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<std::vector<std::uint8_t>> parameter_sets;
  ~Session() {
    av->av_frame_free(&frame);
    av->av_packet_free(&packet);
    av->avcodec_free_context(&ctx);
  }
};

namespace {

// Splits length-prefixed headers (4-byte lengths) into their NAL units.
std::vector<std::vector<std::uint8_t>> split_headers(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t p = 0;
  while (size - p >= 4) {
    const std::size_t len = (std::size_t{data[p]} << 24) | (std::size_t{data[p + 1]} << 16) |
                            (std::size_t{data[p + 2]} << 8) | data[p + 3];
    p += 4;
    if (len > size - p) return {};
    out.emplace_back(data + p, data + p + len);
    p += len;
  }
  return out;
}

std::string create_error(int status) { return fmt::format("VTCompressionSessionCreate failed: OSStatus {}", status); }

}  // namespace

Encoder::Encoder(std::unique_ptr<Session> s, std::uint32_t ordinal, std::uint32_t fps, fw::Sender<EncodedFrame> sender)
    : session_(std::move(s)), ordinal_(ordinal), fps_(fps), sender_(std::move(sender)) {}

Encoder::~Encoder() = default;

Result<std::unique_ptr<Encoder>> Encoder::create(std::uint32_t ordinal, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t fps, std::int32_t bitrate,
                                                 fw::Sender<EncodedFrame> sender) {
  const auto& loaded = av_library();
  if (!loaded) return std::unexpected(fmt::format("VTCompressionSessionCreate failed: {}", loaded.error()));
  const AvLibrary& av = **loaded;
  const AVCodec* codec = av.avcodec_find_encoder_by_name("libx264");
  if (!codec) return std::unexpected(create_error(AVERROR_ENCODER_NOT_FOUND));
  auto s = std::make_unique<Session>();
  s->av = &av;
  s->ctx = av.avcodec_alloc_context3(codec);
  s->packet = av.av_packet_alloc();
  s->frame = av.av_frame_alloc();
  if (!s->ctx || !s->packet || !s->frame) return std::unexpected(create_error(AVERROR(ENOMEM)));
  const int t = static_cast<int>(std::max<std::uint32_t>(fps, 1));
  AVCodecContext* c = s->ctx;
  c->width = static_cast<int>(width);
  c->height = static_cast<int>(height);
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->color_range = AVCOL_RANGE_JPEG;  // full-range input
  c->time_base = AVRational{1, t};
  c->framerate = AVRational{t, 1};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // parameter sets apart from the samples
  // Real time, Baseline, no reordering, key frames at most 2 × fps apart, the average bit rate.
  struct Property {
    const char* key;
    int status;
  };
  const Property props[] = {
      {"RealTime", av.av_opt_set(c->priv_data, "tune", "zerolatency", 0) | av.av_opt_set(c->priv_data, "preset", "ultrafast", 0)},
      {"ProfileLevel", av.av_opt_set(c->priv_data, "profile", "baseline", 0)},
      {"AllowFrameReordering", (c->max_b_frames = 0, 0)},
      {"MaxKeyFrameInterval", (c->gop_size = 2 * t, c->keyint_min = 1, 0)},
      {"AverageBitRate", (c->bit_rate = std::max<std::int32_t>(bitrate, 1), 0)},
      {"x264-params", av.av_opt_set(c->priv_data, "x264-params", "annexb=0:repeat-headers=0:scenecut=0", 0)},
  };
  for (const auto& p : props)
    if (p.status < 0) return std::unexpected(fmt::format("VTSessionSetProperty({}) failed: OSStatus {}", p.key, p.status));
  if (int r = av.avcodec_open2(c, codec, nullptr); r < 0) return std::unexpected(create_error(r));
  s->parameter_sets = split_headers(c->extradata, static_cast<std::size_t>(c->extradata_size));
  if (s->parameter_sets.empty()) return std::unexpected(create_error(AVERROR_INVALIDDATA));
  return std::unique_ptr<Encoder>(new Encoder(std::move(s), ordinal, fps, std::move(sender)));
}

Result<void> Encoder::encode(const platform::capture::PixelBuffer& buf) {
  AVCodecContext* c = session_->ctx;
  AVFrame* f = session_->frame;
  const std::int64_t pts = static_cast<std::int64_t>(frame_index_++);
  if (buf.format != platform::capture::PixelFormat::Nv12FullRange || buf.planes.size() < 2 ||
      buf.width != static_cast<std::uint32_t>(c->width) || buf.height != static_cast<std::uint32_t>(c->height) ||
      buf.planes[0].size() < std::size_t{buf.width} * buf.height ||
      buf.planes[1].size() < std::size_t{buf.width} * ((buf.height + 1) / 2))
    return std::unexpected(fmt::format("encode_frame failed: OSStatus {}", AVERROR(EINVAL)));
  session_->av->av_frame_unref(f);
  f->format = AV_PIX_FMT_NV12;
  f->width = c->width;
  f->height = c->height;
  f->color_range = AVCOL_RANGE_JPEG;
  // The frame points into the captured buffer; the library takes its own copy.
  f->data[0] = const_cast<std::uint8_t*>(buf.planes[0].data());
  f->linesize[0] = c->width;
  f->data[1] = const_cast<std::uint8_t*>(buf.planes[1].data());
  f->linesize[1] = c->width;
  f->pts = pts;
  f->pict_type = AV_PICTURE_TYPE_NONE;
  int r = session_->av->avcodec_send_frame(c, f);
  f->data[0] = f->data[1] = nullptr;
  if (r < 0) return std::unexpected(fmt::format("encode_frame failed: OSStatus {}", r));
  drain();
  return {};
}

void Encoder::drain() {
  AVPacket* pkt = session_->packet;
  while (session_->av->avcodec_receive_packet(session_->ctx, pkt) == 0) {
    CompressedSample sample;
    sample.data.assign(pkt->data, pkt->data + pkt->size);
    sample.length_size = 4;
    sample.not_sync = !(pkt->flags & AV_PKT_FLAG_KEY);
    sample.parameter_sets = session_->parameter_sets;
    session_->av->av_packet_unref(pkt);
    if (auto frame = extract_annexb(ordinal_, fps_, sample)) (void)sender_.send(std::move(*frame));
  }
}

Result<void> Encoder::set_average_bitrate(std::int32_t bitrate) {
  if (bitrate <= 0) return std::unexpected(fmt::format("VTSessionSetProperty(AverageBitRate) failed: OSStatus {}", AVERROR(EINVAL)));
  // The open session picks the new rate up at its next frame.
  session_->ctx->bit_rate = bitrate;
  return {};
}

}  // namespace korvale::remote::encoder
