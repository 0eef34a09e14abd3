// Damaged copies of a good ggml Whisper model file: cut at every length up to
// a few hundred bytes and at chosen places in the vocabulary and the tensor
// data, with header fields and tensor records changed, tensors left out,
// doubled or trailed. None of them is a model whisper.cpp can load whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korvale::testsupport::whisper_corpus {

struct Tensor {
  std::string name;
  std::size_t header_at = 0;  // n_dims
  std::size_t data_at = 0;
  std::size_t data_size = 0;
};

struct Layout {
  std::size_t filters_at = 0;  // n_mel
  std::size_t vocab_at = 0;    // the token count
  std::size_t tensors_at = 0;
  std::vector<Tensor> tensors;
};

inline std::int32_t i32_at(const std::string& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline void put_i32(std::string& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Where the parts of a good file lie (f16 model: 1d tensors f32, others f16).
inline Layout locate(const std::string& b) {
  Layout l;
  l.filters_at = 4 + 11 * 4;
  const auto n_mel = static_cast<std::size_t>(i32_at(b, l.filters_at));
  const auto n_fft = static_cast<std::size_t>(i32_at(b, l.filters_at + 4));
  l.vocab_at = l.filters_at + 8 + n_mel * n_fft * 4;
  std::size_t at = l.vocab_at + 4;
  for (std::int32_t i = 0, n = i32_at(b, l.vocab_at); i < n; ++i) at += 4 + static_cast<std::uint32_t>(i32_at(b, at));
  l.tensors_at = at;
  while (at < b.size()) {
    Tensor t;
    t.header_at = at;
    const int n_dims = i32_at(b, at);
    const auto name_len = static_cast<std::size_t>(i32_at(b, at + 4));
    const int type = i32_at(b, at + 8);
    std::size_t elements = 1;
    for (int d = 0; d < n_dims; ++d) elements *= static_cast<std::size_t>(i32_at(b, at + 12 + 4 * d));
    t.name = b.substr(at + 12 + 4 * n_dims, name_len);
    t.data_at = at + 12 + 4 * n_dims + name_len;
    t.data_size = elements * (type == 0 ? 4 : 2);
    at = t.data_at + t.data_size;
    l.tensors.push_back(t);
  }
  return l;
}

struct Case {
  std::string what;
  std::string bytes;
};

// Every damaged copy of `good`, named.
inline std::vector<Case> damaged(const std::string& good) {
  const Layout l = locate(good);
  std::vector<Case> out;
  auto cut = [&](std::size_t n, std::string what = {}) {
    out.push_back({what.empty() ? "cut at " + std::to_string(n) : what, good.substr(0, n)});
  };
  auto changed = [&](std::string what, std::size_t at, std::int32_t v) {
    std::string b = good;
    put_i32(b, at, v);
    out.push_back({std::move(what), std::move(b)});
  };
  for (std::size_t n = 0; n <= 400; ++n) cut(n);
  // Inside the filters and the vocabulary.
  for (std::size_t n : {l.filters_at + 8 + 1000, l.vocab_at, l.vocab_at + 2, l.vocab_at + 4, l.vocab_at + 9,
                        l.vocab_at + 100000 - l.vocab_at % 7, l.tensors_at - 3})
    cut(n);
  cut(l.tensors_at, "header and vocabulary only");
  // Inside tensor records: the header, the name, the data, the last byte.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, l.tensors.size() / 2, l.tensors.size() - 1}) {
    const Tensor& t = l.tensors[i];
    for (std::size_t n : {t.header_at + 5, t.data_at - 2, t.data_at + 1, t.data_at + t.data_size / 2,
                          t.data_at + t.data_size - 1})
      cut(n);
  }
  // Header fields: zero, negative, huge and near misses.
  const char* names[] = {"n_vocab",    "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
                         "n_text_state", "n_text_head", "n_text_layer", "n_mels",       "ftype"};
  for (int f = 0; f < 11; ++f) {
    const std::size_t at = 4 + 4 * static_cast<std::size_t>(f);
    const std::int32_t was = i32_at(good, at);
    // A head count is in no tensor's shape: only those that cannot split the state.
    const bool heads = f == 3 || f == 7;
    const std::vector<std::int32_t> values =
        heads ? std::vector<std::int32_t>{0, -1, 3, 0x7fffffff, static_cast<std::int32_t>(0x80000000)}
              : std::vector<std::int32_t>{0, -1, was + 1, was - 1, was * 2, 0x7fffffff,
                                          static_cast<std::int32_t>(0x80000000)};
    for (std::int32_t v : values)
      if (v != was) changed(std::string(names[f]) + " = " + std::to_string(v), at, v);
  }
  for (std::int32_t v : {4, 5, 6, 28, 1004, 2001 + 1000 * 5 + 3}) changed("ftype = " + std::to_string(v), 4 + 40, v);
  changed("magic", 0, 0x6767666c);
  changed("n_mel of the filters", l.filters_at, 81);
  changed("n_fft of the filters", l.filters_at + 4, 400);
  changed("n_fft of the filters huge", l.filters_at + 4, 0x40000000);
  changed("vocabulary count negative", l.vocab_at, -5);
  changed("vocabulary count too large", l.vocab_at, 60000);
  changed("a token length past the end", l.vocab_at + 4, 0x7ffffff0);
  // Tensor records.
  const Tensor& first = l.tensors[0];
  changed("n_dims 0", first.header_at, 0);
  changed("n_dims 5", first.header_at, 5);
  changed("n_dims huge", first.header_at, 0x7fffffff);
  changed("name length 0", first.header_at + 4, 0);
  changed("name length negative", first.header_at + 4, -1);
  changed("name length past the end", first.header_at + 4, 0x7fffffff);
  changed("tensor type out of range", first.header_at + 8, 99);
  changed("tensor type removed", first.header_at + 8, 4);
  changed("tensor type of another size", first.header_at + 8, 1);
  changed("tensor dimension wrong", first.header_at + 12, i32_at(good, first.header_at + 12) + 1);
  changed("tensor dimension negative", first.header_at + 12, -64);
  {
    std::string b = good;
    b[first.header_at + 12 + 4 * static_cast<std::size_t>(i32_at(good, first.header_at))] ^= 0x20;
    out.push_back({"tensor name changed", std::move(b)});
  }
  const Tensor& last = l.tensors.back();
  out.push_back({"the last tensor left out", good.substr(0, last.header_at)});
  out.push_back({"a tensor doubled", good + good.substr(last.header_at)});
  out.push_back({"a tensor in place of another",
                 good.substr(0, last.header_at) + good.substr(l.tensors[l.tensors.size() - 2].header_at,
                                                             last.header_at - l.tensors[l.tensors.size() - 2].header_at)});
  out.push_back({"bytes after the last tensor", good + std::string(12, '\0')});
  out.push_back({"a few bytes after the last tensor", good + std::string(5, '\x7f')});
  return out;
}

}  // namespace korvale::testsupport::whisper_corpus
