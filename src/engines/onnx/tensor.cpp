// Tensors (compiled into the engine library and the program alike: they
// need nothing from ONNX Runtime).
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engines/onnx/onnx.hpp"

namespace korvale::engines::onnx {
namespace {

template <class T>
Result<std::vector<std::int64_t>> checked_shape(const std::vector<std::int64_t>& shape,
                                                const std::vector<T>& values) {
  std::size_t count = 1;
  for (auto d : shape) {
    if (d < 0) return fail(fmt::format("shape [{}] has a negative dimension", fmt::join(shape, ", ")));
    count *= static_cast<std::size_t>(d);
  }
  if (count != values.size()) {
    return fail(fmt::format("shape [{}] needs {} values, got {}", fmt::join(shape, ", "), count, values.size()));
  }
  return shape;
}

}  // namespace

Result<Tensor> Tensor::f32(std::vector<std::int64_t> shape, std::vector<float> values) {
  auto ok = checked_shape(shape, values);
  if (!ok) return fail(ok.error());
  Tensor t;
  t.type_ = ElementType::f32;
  t.shape_ = std::move(shape);
  t.f32_ = std::move(values);
  return t;
}

Result<Tensor> Tensor::i64(std::vector<std::int64_t> shape, std::vector<std::int64_t> values) {
  auto ok = checked_shape(shape, values);
  if (!ok) return fail(ok.error());
  Tensor t;
  t.type_ = ElementType::i64;
  t.shape_ = std::move(shape);
  t.i64_ = std::move(values);
  return t;
}

Result<Tensor> Tensor::i32(std::vector<std::int64_t> shape, std::vector<std::int32_t> values) {
  auto ok = checked_shape(shape, values);
  if (!ok) return fail(ok.error());
  Tensor t;
  t.type_ = ElementType::i32;
  t.shape_ = std::move(shape);
  t.i32_ = std::move(values);
  return t;
}

}  // namespace korvale::engines::onnx
