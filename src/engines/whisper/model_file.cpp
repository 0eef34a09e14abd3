#include "engines/whisper/model_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace korvale::engines::whisper::model_file {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
// The library's own limits and the sizes of every Whisper model published:
// one 30 s window of 1500 encoder frames, at most 448 text positions, the
// 201 frequency bins of its 400-point transform, and the English (51864) or
// multilingual (51865, 51866 with Cantonese) vocabulary sizes from which it
// derives its special tokens.
constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kMaxTextCtx = 448;
constexpr std::int32_t kMinTextCtx = 16;  // room for the start tokens and a short prompt
constexpr std::int32_t kFftBins = 201;
constexpr std::int32_t kMaxState = 8192;
constexpr std::int32_t kMaxLayers = 128;
constexpr std::int32_t kMaxMels = 512;
constexpr std::int32_t kMaxNameLength = 256;
constexpr int kQuantVersionFactor = 1000;

// A ggml element type: elements per block and bytes per block (0: no such type).
struct TypeSize {
  std::uint32_t block = 0;
  std::uint32_t bytes = 0;
};

// By ggml type number, as the ggml that whisper.cpp is built with defines them.
constexpr std::array<TypeSize, 42> kTypes = {{
    {1, 4},      // 0 f32
    {1, 2},      // 1 f16
    {32, 18},    // 2 q4_0
    {32, 20},    // 3 q4_1
    {0, 0},      // 4 (removed)
    {0, 0},      // 5 (removed)
    {32, 22},    // 6 q5_0
    {32, 24},    // 7 q5_1
    {32, 34},    // 8 q8_0
    {32, 36},    // 9 q8_1
    {256, 84},   // 10 q2_k
    {256, 110},  // 11 q3_k
    {256, 144},  // 12 q4_k
    {256, 176},  // 13 q5_k
    {256, 210},  // 14 q6_k
    {256, 292},  // 15 q8_k
    {256, 66},   // 16 iq2_xxs
    {256, 74},   // 17 iq2_xs
    {256, 98},   // 18 iq3_xxs
    {256, 50},   // 19 iq1_s
    {32, 18},    // 20 iq4_nl
    {256, 110},  // 21 iq3_s
    {256, 82},   // 22 iq2_s
    {256, 136},  // 23 iq4_xs
    {1, 1},      // 24 i8
    {1, 2},      // 25 i16
    {1, 4},      // 26 i32
    {1, 8},      // 27 i64
    {1, 8},      // 28 f64
    {256, 56},   // 29 iq1_m
    {1, 2},      // 30 bf16
    {0, 0},      // 31 (removed)
    {0, 0},      // 32 (removed)
    {0, 0},      // 33 (removed)
    {256, 54},   // 34 tq1_0
    {256, 66},   // 35 tq2_0
    {0, 0},      // 36 (removed)
    {0, 0},      // 37 (removed)
    {0, 0},      // 38 (removed)
    {32, 17},    // 39 mxfp4
    {64, 36},    // 40 nvfp4
    {128, 18},   // 41 q1_0
}};
constexpr int kF32 = 0;
constexpr int kF16 = 1;

// The weight type of a file type (without its quantisation version).
std::optional<int> weight_type(std::int32_t ftype) {
  switch (ftype) {
    case 0: return 0;    // all f32
    case 1: return 1;    // mostly f16
    case 2: return 2;    // q4_0
    case 3: return 3;    // q4_1
    case 7: return 8;    // q8_0
    case 8: return 6;    // q5_0
    case 9: return 7;    // q5_1
    case 10: return 10;  // q2_k
    case 11: return 11;  // q3_k
    case 12: return 12;  // q4_k
    case 13: return 13;  // q5_k
    case 14: return 14;  // q6_k
    case 15: return 16;  // iq2_xxs
    case 16: return 17;  // iq2_xs
    case 17: return 18;  // iq3_xxs
    case 18: return 19;  // iq1_s
    case 19: return 20;  // iq4_nl
    case 20: return 21;  // iq3_s
    case 21: return 22;  // iq2_s
    case 22: return 23;  // iq4_xs
    case 23: return 29;  // iq1_m
    case 24: return 30;  // bf16
    case 25: return 39;  // mxfp4
    case 26: return 40;  // nvfp4
    case 27: return 41;  // q1_0
    default: return std::nullopt;
  }
}

// A forward reader over the source, buffered so that the vocabulary's many
// small reads stay cheap on a file.
class Cursor {
 public:
  explicit Cursor(Source& source) : source_(source), size_(source.size()) {}

  std::uint64_t at() const { return at_; }
  std::uint64_t left() const { return size_ - at_; }

  bool bytes(void* out, std::size_t n) {
    if (n > left()) return false;
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      if (at_ < buf_at_ || at_ >= buf_at_ + buf_.size()) {
        const std::uint64_t want = std::min<std::uint64_t>(kWindow, left());
        buf_.resize(static_cast<std::size_t>(want));
        if (!source_.read(at_, buf_.data(), buf_.size())) return false;
        buf_at_ = at_;
      }
      const std::size_t off = static_cast<std::size_t>(at_ - buf_at_);
      const std::size_t take = std::min(n, buf_.size() - off);
      std::memcpy(dst, buf_.data() + off, take);
      dst += take;
      at_ += take;
      n -= take;
    }
    return true;
  }
  std::optional<std::int32_t> i32() {
    std::uint8_t b[4];
    if (!bytes(b, 4)) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
  }
  std::optional<std::uint32_t> u32() {
    auto v = i32();
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  }
  bool skip(std::uint64_t n) {
    if (n > left()) return false;
    at_ += n;
    return true;
  }

 private:
  static constexpr std::uint64_t kWindow = 64 * 1024;
  Source& source_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  std::uint64_t buf_at_ = 0;
  std::vector<std::uint8_t> buf_;
};

struct Expected {
  int type = kF32;
  std::array<std::int64_t, 4> ne{1, 1, 1, 1};
  bool seen = false;

  std::uint64_t elements() const {
    return static_cast<std::uint64_t>(ne[0] * ne[1] * ne[2] * ne[3]);
  }
  // ggml's size of the tensor (whole rows of whole blocks).
  std::uint64_t bytes() const {
    const TypeSize& t = kTypes[static_cast<std::size_t>(type)];
    return static_cast<std::uint64_t>(ne[0]) / t.block * t.bytes * static_cast<std::uint64_t>(ne[1] * ne[2] * ne[3]);
  }
};

struct HParams {
  std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state,
      n_text_head, n_text_layer, n_mels, ftype;
};

// The tensors whisper.cpp makes for these hyper-parameters, by name.
std::map<std::string, Expected> expected_tensors(const HParams& h, int wtype) {
  const int vtype = wtype == kF32 ? kF32 : kF16;  // the convolutions
  std::map<std::string, Expected> out;
  auto add = [&](std::string name, int type, std::array<std::int64_t, 4> ne) {
    out.emplace(std::move(name), Expected{type, ne});
  };
  const std::int64_t a = h.n_audio_state, t = h.n_text_state;
  auto block = [&](const std::string& prefix, std::int64_t s, bool cross) {
    add(prefix + "mlp_ln.weight", kF32, {s, 1, 1, 1});
    add(prefix + "mlp_ln.bias", kF32, {s, 1, 1, 1});
    add(prefix + "mlp.0.weight", wtype, {s, 4 * s, 1, 1});
    add(prefix + "mlp.0.bias", kF32, {4 * s, 1, 1, 1});
    add(prefix + "mlp.2.weight", wtype, {4 * s, s, 1, 1});
    add(prefix + "mlp.2.bias", kF32, {s, 1, 1, 1});
    for (const std::string_view attn_name : {std::string_view("attn"), std::string_view("cross_attn")}) {
      if (attn_name == "cross_attn" && !cross) continue;
      const std::string attn(attn_name);
      add(prefix + attn + "_ln.weight", kF32, {s, 1, 1, 1});
      add(prefix + attn + "_ln.bias", kF32, {s, 1, 1, 1});
      add(prefix + attn + ".query.weight", wtype, {s, s, 1, 1});
      add(prefix + attn + ".query.bias", kF32, {s, 1, 1, 1});
      add(prefix + attn + ".key.weight", wtype, {s, s, 1, 1});
      add(prefix + attn + ".value.weight", wtype, {s, s, 1, 1});
      add(prefix + attn + ".value.bias", kF32, {s, 1, 1, 1});
      add(prefix + attn + ".out.weight", wtype, {s, s, 1, 1});
      add(prefix + attn + ".out.bias", kF32, {s, 1, 1, 1});
    }
  };
  add("encoder.positional_embedding", kF32, {a, h.n_audio_ctx, 1, 1});
  add("encoder.conv1.weight", vtype, {3, h.n_mels, a, 1});
  add("encoder.conv1.bias", kF32, {1, a, 1, 1});
  add("encoder.conv2.weight", vtype, {3, a, a, 1});
  add("encoder.conv2.bias", kF32, {1, a, 1, 1});
  add("encoder.ln_post.weight", kF32, {a, 1, 1, 1});
  add("encoder.ln_post.bias", kF32, {a, 1, 1, 1});
  for (int i = 0; i < h.n_audio_layer; ++i) block(fmt::format("encoder.blocks.{}.", i), a, false);
  add("decoder.positional_embedding", kF32, {t, h.n_text_ctx, 1, 1});
  add("decoder.token_embedding.weight", wtype, {t, h.n_vocab, 1, 1});
  add("decoder.ln.weight", kF32, {t, 1, 1, 1});
  add("decoder.ln.bias", kF32, {t, 1, 1, 1});
  for (int i = 0; i < h.n_text_layer; ++i) block(fmt::format("decoder.blocks.{}.", i), t, true);
  return out;
}

Result<void> in_range(std::string_view name, std::int32_t v, std::int32_t lo, std::int32_t hi) {
  if (v < lo || v > hi) return fail(fmt::format("header field {} is {}, outside {}..{}", name, v, lo, hi));
  return {};
}

Result<void> check_hparams(const HParams& h) {
  if (h.n_vocab < 51864 || h.n_vocab > 51866)
    return fail(fmt::format("header field n_vocab is {}, not a Whisper vocabulary size (51864 to 51866)", h.n_vocab));
  if (h.n_audio_ctx != kAudioCtx)
    return fail(fmt::format("header field n_audio_ctx is {}, not {}", h.n_audio_ctx, kAudioCtx));
  struct Field {
    std::string_view name;
    std::int32_t value, lo, hi;
  };
  const Field fields[] = {
      {"n_audio_state", h.n_audio_state, 1, kMaxState}, {"n_audio_head", h.n_audio_head, 1, kMaxState},
      {"n_audio_layer", h.n_audio_layer, 1, kMaxLayers}, {"n_text_ctx", h.n_text_ctx, kMinTextCtx, kMaxTextCtx},
      {"n_text_state", h.n_text_state, 1, kMaxState},   {"n_text_head", h.n_text_head, 1, kMaxState},
      {"n_text_layer", h.n_text_layer, 1, kMaxLayers},   {"n_mels", h.n_mels, 1, kMaxMels},
  };
  for (const auto& f : fields)
    if (auto r = in_range(f.name, f.value, f.lo, f.hi); !r) return r;
  if (h.n_text_state != h.n_audio_state)
    return fail(fmt::format("header fields n_text_state ({}) and n_audio_state ({}) differ", h.n_text_state,
                            h.n_audio_state));
  if (h.n_audio_state % h.n_audio_head != 0)
    return fail(fmt::format("header field n_audio_head ({}) does not divide n_audio_state ({})", h.n_audio_head,
                            h.n_audio_state));
  if (h.n_text_state % h.n_text_head != 0)
    return fail(fmt::format("header field n_text_head ({}) does not divide n_text_state ({})", h.n_text_head,
                            h.n_text_state));
  return {};
}

}  // namespace

Result<Summary> check(Source& source) {
  Cursor in(source);
  auto cut = [&](std::string_view where) {
    return fail(fmt::format("the file ends inside {} (at byte {} of {})", where, in.at(), source.size()));
  };

  auto magic = in.u32();
  if (!magic) return cut("the header");
  if (*magic != kMagic) return fail("not a ggml Whisper model (bad magic)");

  std::int32_t raw[11];
  for (auto& v : raw) {
    auto f = in.i32();
    if (!f) return cut("the header");
    v = *f;
  }
  HParams h{raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8], raw[9], raw[10]};
  if (h.ftype < 0) return fail(fmt::format("header field ftype is {}, not a weight type", h.ftype));
  const std::int32_t ftype = h.ftype % kQuantVersionFactor;
  const auto wtype = weight_type(ftype);
  if (!wtype) return fail(fmt::format("header field ftype is {}, not a weight type", h.ftype));
  if (auto r = check_hparams(h); !r) return std::unexpected(r.error());
  const TypeSize& w = kTypes[static_cast<std::size_t>(*wtype)];
  if (h.n_audio_state % static_cast<std::int32_t>(w.block) != 0)
    return fail(fmt::format("header field n_audio_state ({}) is not a whole number of weight blocks ({})",
                            h.n_audio_state, w.block));

  // Mel filters.
  auto n_mel = in.i32();
  auto n_fft = n_mel ? in.i32() : std::nullopt;
  if (!n_fft) return cut("the mel filters");
  if (*n_mel != h.n_mels)
    return fail(fmt::format("the mel filters have {} bands, the header {}", *n_mel, h.n_mels));
  if (*n_fft != kFftBins) return fail(fmt::format("the mel filters have {} bins, not {}", *n_fft, kFftBins));
  if (!in.skip(static_cast<std::uint64_t>(*n_mel) * static_cast<std::uint64_t>(*n_fft) * 4)) {
    return cut("the mel filters");
  }

  // Vocabulary.
  auto n_words = in.i32();
  if (!n_words) return cut("the vocabulary");
  if (*n_words < 0 || *n_words > h.n_vocab)
    return fail(fmt::format("the vocabulary holds {} tokens, the header {}", *n_words, h.n_vocab));
  for (std::int32_t i = 0; i < *n_words; ++i) {
    auto len = in.u32();
    if (!len || !in.skip(*len)) {
      return cut(fmt::format("the vocabulary (token {} of {})", i, *n_words));
    }
  }

  // Tensors, to the end of the file.
  auto expected = expected_tensors(h, *wtype);
  Summary out;
  out.n_vocab = h.n_vocab;
  out.n_audio_layer = h.n_audio_layer;
  out.n_text_layer = h.n_text_layer;
  out.ftype = ftype;
  if (in.left() == 0) return fail("the file holds no tensors");
  while (in.left() > 0) {
    const std::uint64_t start = in.at();
    auto n_dims = in.i32();
    auto name_len = n_dims ? in.i32() : std::nullopt;
    auto ttype = name_len ? in.i32() : std::nullopt;
    if (!ttype) return cut(fmt::format("a tensor header (tensor {})", out.tensors + 1));
    if (*n_dims < 1 || *n_dims > 4)
      return fail(fmt::format("tensor {} at byte {} has {} dimensions", out.tensors + 1, start, *n_dims));
    if (*name_len < 1 || *name_len > kMaxNameLength)
      return fail(fmt::format("tensor {} at byte {} has a name of {} bytes", out.tensors + 1, start, *name_len));
    std::array<std::int64_t, 4> ne{1, 1, 1, 1};
    for (int d = 0; d < *n_dims; ++d) {
      auto v = in.i32();
      if (!v) return cut(fmt::format("a tensor header (tensor {})", out.tensors + 1));
      ne[static_cast<std::size_t>(d)] = *v;
    }
    std::string name(static_cast<std::size_t>(*name_len), '\0');
    if (!in.bytes(name.data(), name.size())) {
      return cut(fmt::format("a tensor name (tensor {})", out.tensors + 1));
    }
    auto it = expected.find(name);
    if (it == expected.end()) return fail(fmt::format("unknown tensor '{}' in the file", name));
    Expected& e = it->second;
    if (e.seen) return fail(fmt::format("tensor '{}' appears twice", name));
    e.seen = true;
    if (ne != e.ne)
      return fail(fmt::format("tensor '{}' has the shape [{}, {}, {}, {}], expected [{}, {}, {}, {}]", name, ne[0],
                              ne[1], ne[2], ne[3], e.ne[0], e.ne[1], e.ne[2], e.ne[3]));
    // whisper.cpp accepts any stored type whose size matches the tensor's.
    const bool known = *ttype >= 0 && *ttype < static_cast<std::int32_t>(kTypes.size()) &&
                       kTypes[static_cast<std::size_t>(*ttype)].block != 0;
    const std::uint64_t want = e.bytes();
    if (!known || e.elements() * kTypes[static_cast<std::size_t>(*ttype)].bytes /
                          kTypes[static_cast<std::size_t>(e.type)].block !=
                      want)
      return fail(fmt::format("tensor '{}' is stored as type {}, which does not fit its size", name, *ttype));
    if (!in.skip(want)) {
      return cut(fmt::format("the data of tensor '{}'", name));
    }
    ++out.tensors;
    out.tensor_bytes += want;
  }
  for (const auto& [name, e] : expected)
    if (!e.seen)
      return fail(fmt::format("tensor '{}' is missing ({} of {} tensors present)", name, out.tensors,
                              expected.size()));
  return out;
}

namespace {

class BytesSource final : public Source {
 public:
  explicit BytesSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, void* out, std::size_t n) override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    if (n) std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, void* out, std::size_t n) override {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

Result<Summary> check_bytes(std::span<const std::uint8_t> bytes) {
  BytesSource source(bytes);
  return check(source);
}

Result<Summary> check_fd(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(fmt::format("cannot read the file: {}", std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  FileSource source(fd, static_cast<std::uint64_t>(st.st_size));
  return check(source);
}

Result<Summary> check_file(const std::string& path) {
  // Without blocking: a FIFO in the file's place is refused by check_fd, not
  // waited on (reads of a regular file never wait on the flag).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
  auto out = check_fd(fd);
  ::close(fd);
  return out;
}

}  // namespace korvale::engines::whisper::model_file
