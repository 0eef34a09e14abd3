#include "modules/speech/cloud_stt/cloud_stt.hpp"

#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include "util/base64.hpp"
#include "util/log.hpp"

namespace korvale::cloud_stt {

Json TranscribeInput::to_json() const { return util::write_fields(*this); }

std::int16_t to_i16(float sample) {
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::trunc(clamped * 32767.0f));
}

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// One logical Ogg stream written into a byte buffer.
class OggWriter {
 public:
  OggWriter() { ok_ = ogg_stream_init(&os_, kOggSerial) == 0; }
  ~OggWriter() { ogg_stream_clear(&os_); }
  OggWriter(const OggWriter&) = delete;
  OggWriter& operator=(const OggWriter&) = delete;

  // Adds a packet; `flush` ends its page at once, else pages are written as
  // they fill. The end-of-stream packet always ends its page.
  Result<void> packet(std::vector<std::uint8_t>& data, std::int64_t granule, bool bos, bool eos, bool flush) {
    if (!ok_) return fail("stream init failed");
    ogg_packet p{};
    p.packet = data.data();
    p.bytes = static_cast<long>(data.size());
    p.b_o_s = bos ? 1 : 0;
    p.e_o_s = eos ? 1 : 0;
    p.granulepos = granule;
    p.packetno = packetno_++;
    if (ogg_stream_packetin(&os_, &p) != 0) return fail("packet rejected");
    ogg_page page;
    if (flush || eos) {
      while (ogg_stream_flush(&os_, &page) != 0) append(page);
    } else {
      while (ogg_stream_pageout(&os_, &page) != 0) append(page);
    }
    if (ogg_stream_check(&os_) != 0) return fail("stream error");
    return {};
  }

  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  void append(const ogg_page& page) {
    bytes_.insert(bytes_.end(), page.header, page.header + page.header_len);
    bytes_.insert(bytes_.end(), page.body, page.body + page.body_len);
  }

  ogg_stream_state os_{};
  bool ok_ = false;
  std::int64_t packetno_ = 0;
  std::vector<std::uint8_t> bytes_;
};

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

bool opus_rate(std::uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_opus_ogg(std::span<const float> samples, std::uint32_t sample_rate) {
  if (!opus_rate(sample_rate)) return fail(fmt::format("unsupported sample rate {}", sample_rate));
  int err = OPUS_OK;
  std::unique_ptr<OpusEncoder, EncoderDeleter> enc(
      opus_encoder_create(static_cast<opus_int32>(sample_rate), 1, OPUS_APPLICATION_VOIP, &err));
  if (err != OPUS_OK || !enc) return fail(fmt::format("opus encoder init: {}", opus_strerror(err)));
  if (int r = opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(24000)); r != OPUS_OK)
    return fail(fmt::format("opus bitrate: {}", opus_strerror(r)));

  std::vector<std::int16_t> pcm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) pcm[i] = to_i16(samples[i]);

  OggWriter ogg;
  std::vector<std::uint8_t> head;
  put_text(head, "OpusHead");
  head.push_back(1);  // version
  head.push_back(1);  // channels
  put_u16(head, 312);  // pre-skip
  put_u32(head, sample_rate);
  put_u16(head, 0);  // output gain
  head.push_back(0);  // mapping family
  if (auto r = ogg.packet(head, 0, true, false, true); !r) return fail(fmt::format("ogg head: {}", r.error()));

  std::vector<std::uint8_t> tags;
  put_text(tags, "OpusTags");
  put_u32(tags, 7);
  put_text(tags, "korvale");
  put_u32(tags, 0);
  if (auto r = ogg.packet(tags, 0, false, false, true); !r) return fail(fmt::format("ogg tags: {}", r.error()));

  const std::size_t frame = sample_rate / 50;
  const std::size_t frames = (pcm.size() + frame - 1) / frame;
  std::vector<std::int16_t> buf(frame);
  std::vector<std::uint8_t> packet(4000);
  std::int64_t granule = 0;
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t from = k * frame;
    const std::size_t n = std::min(frame, pcm.size() - from);
    std::fill(buf.begin(), buf.end(), std::int16_t{0});
    std::memcpy(buf.data(), pcm.data() + from, n * sizeof(std::int16_t));
    packet.resize(4000);
    const opus_int32 len = opus_encode(enc.get(), buf.data(), static_cast<int>(frame), packet.data(), 4000);
    if (len < 0) return fail(fmt::format("opus encode: {}", opus_strerror(len)));
    packet.resize(static_cast<std::size_t>(len));
    granule += 960;
    if (auto r = ogg.packet(packet, granule, false, k + 1 == frames, false); !r)
      return fail(fmt::format("ogg audio: {}", r.error()));
  }
  return ogg.take();
}

std::vector<std::uint8_t> encode_wav_16bit_mono(std::span<const float> samples, std::uint32_t sample_rate) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  put_text(out, "RIFF");
  put_u32(out, data_bytes + 36);
  put_text(out, "WAVE");
  put_text(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  put_text(out, "data");
  put_u32(out, data_bytes);
  for (float s : samples) put_u16(out, static_cast<std::uint16_t>(to_i16(s)));
  return out;
}

Outcome transcribe(const fw::AppHandle& app, std::span<const float> samples,
                   const std::optional<std::string>& hint_language, std::uint32_t sample_rate) {
  using F = cloud_llm::Outcome::Failed;
  if (samples.empty()) return F{"no audio captured"};
  if (sample_rate == 0) return F{"sample rate unknown"};
  return cloud_llm::call_backend<TranscribeResponse>(app, "cloud.transcribe", kSignInText, [&] {
    TranscribeInput input;
    auto ogg = encode_opus_ogg(samples, sample_rate);
    if (ogg) {
      input.audio_b64 = util::base64_encode(*ogg);
      input.mime = "audio/ogg";
    } else {
      util::log_raw(fmt::format("[cloud_stt] opus encode failed, falling back to WAV: {}", ogg.error()));
      input.audio_b64 = util::base64_encode(encode_wav_16bit_mono(samples, sample_rate));
      input.mime = "audio/wav";
    }
    if (hint_language && !hint_language->empty() && *hint_language != "auto") input.hint_language = *hint_language;
    return input.to_json();
  });
}

}  // namespace korvale::cloud_stt
