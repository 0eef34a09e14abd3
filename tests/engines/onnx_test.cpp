#include <gtest/gtest.h>

#include <fstream>

#include "engines/onnx/onnx.hpp"
#include "engine_fixtures.hpp"

namespace korvale::engines::onnx {
namespace {

using korvale::engines::testing::fixture;

Tensor f32(std::vector<std::int64_t> shape, std::vector<float> v) { return Tensor::f32(std::move(shape), std::move(v)).value(); }
Tensor i64(std::vector<std::int64_t> shape, std::vector<std::int64_t> v) { return Tensor::i64(std::move(shape), std::move(v)).value(); }

std::vector<NamedTensor> affine_inputs() {
  return {{"a", f32({2, 3}, {1, 2, 3, 4, 5, 6})},
          {"b", f32({3, 2}, {1, 0, 0, 1, 1, 1})},
          {"c", f32({2, 2}, {0.5f, -0.5f, 10, 20})}};
}

TEST(Onnx, RunsAffineGraphWithExpectedNumbers) {
  EXPECT_EQ(library_version(), "1.29.0");
  for (const auto& options : {SessionOptions{},
                              SessionOptions{GraphOptimization::all, 1, 1},
                              SessionOptions{GraphOptimization::disabled, 2, 1}}) {
    auto session = Session::load(fixture("affine.onnx"), options);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->input_names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(session->output_names(), (std::vector<std::string>{"y", "a_shape"}));

    // Outputs come back in the order asked for, whatever the graph's order.
    const std::vector<std::string> wanted{"a_shape", "y"};
    auto out = session->run(affine_inputs(), wanted);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].name, "a_shape");
    EXPECT_EQ((*out)[0].tensor.type(), ElementType::i64);
    EXPECT_EQ((*out)[0].tensor.ints(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ((*out)[1].name, "y");
    EXPECT_EQ((*out)[1].tensor.shape(), (std::vector<std::int64_t>{2, 2}));
    // [1 2 3; 4 5 6] x [1 0; 0 1; 1 1] = [4 5; 10 11], plus c.
    EXPECT_EQ((*out)[1].tensor.floats(), (std::vector<float>{4.5f, 4.5f, 20, 31}));
  }
}

TEST(Onnx, Int64InputsAndDynamicDims) {
  auto session = Session::load(fixture("lookup.onnx"));
  ASSERT_TRUE(session) << session.error();
  const std::vector<NamedTensor> in{{"ids", i64({1, 3}, {4, 0, 2})}};
  auto out = session->run(in);  // all outputs
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].name, "emb");
  EXPECT_EQ((*out)[0].tensor.shape(), (std::vector<std::int64_t>{1, 3, 2}));
  EXPECT_EQ((*out)[0].tensor.floats(), (std::vector<float>{4, 4.5f, 0, 0.5f, 2, 2.5f}));
}

TEST(Onnx, Int32TensorsDeclaredInputsAndTheLayoutLevel) {
  auto session = Session::load(fixture("nemotron-decoder.onnx"), SessionOptions{GraphOptimization::layout, 1, 1});
  ASSERT_TRUE(session) << session.error();
  const auto& inputs = session->inputs();
  ASSERT_EQ(inputs.size(), 5u);
  EXPECT_EQ(inputs[1].name, "targets");
  EXPECT_TRUE(inputs[1].tensor);
  EXPECT_EQ(inputs[1].type, ElementType::i32);
  EXPECT_EQ(inputs[1].dims, (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(inputs[3].type, ElementType::f32);
  EXPECT_EQ(inputs[3].dims, (std::vector<std::int64_t>{2, 1, 640}));
  // The table maps token 0 to token 1.
  std::vector<NamedTensor> in{{"encoder_outputs", f32({1, 8, 1}, std::vector<float>(8, 0.0f))},
                              {"targets", Tensor::i32({1, 1}, {0}).value()},
                              {"target_length", Tensor::i32({1}, {1}).value()},
                              {"input_states_1", f32({2, 1, 640}, std::vector<float>(1280, 0.0f))},
                              {"input_states_2", f32({2, 1, 640}, std::vector<float>(1280, 0.0f))}};
  auto out = session->run(in);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)[0].tensor.floats(), (std::vector<float>{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Tensor::i32({2}, {1}).error(), "shape [2] needs 2 values, got 1");

  // Symbolic sizes are declared as -1.
  auto symbolic = Session::load(fixture("nemotron-encoder-sym.onnx"));
  ASSERT_TRUE(symbolic) << symbolic.error();
  EXPECT_EQ(symbolic->inputs()[2].name, "cache_last_channel");
  EXPECT_EQ(symbolic->inputs()[2].dims, (std::vector<std::int64_t>{-1, 1, -1, 8}));
}

TEST(Onnx, BadTensorsAreRefusedWithClearText) {
  auto short_values = Tensor::f32({2, 3}, {1, 2, 3, 4, 5});
  ASSERT_FALSE(short_values);
  EXPECT_EQ(short_values.error(), "shape [2, 3] needs 6 values, got 5");
  auto negative = Tensor::i64({-1, 2}, {});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "shape [-1, 2] has a negative dimension");
  EXPECT_TRUE(Tensor::f32({}, {7.0f}));  // a scalar holds one value
}

TEST(Onnx, RunErrorsComeBackAsResults) {
  auto session = Session::load(fixture("affine.onnx"));
  ASSERT_TRUE(session) << session.error();
  struct Case {
    const char* what;
    std::vector<NamedTensor> inputs;
    std::vector<std::string> outputs;
    std::string expect;  // exact text, or empty when ONNX Runtime's own text is expected
  };
  auto wrong_shape = affine_inputs();
  wrong_shape[0].tensor = f32({3, 2}, {1, 2, 3, 4, 5, 6});
  auto wrong_type = affine_inputs();
  wrong_type[1].tensor = i64({3, 2}, {1, 0, 0, 1, 1, 1});
  auto missing = affine_inputs();
  missing.pop_back();
  auto unknown = affine_inputs();
  unknown.push_back({"zzz", f32({1}, {1})});
  const std::vector<Case> cases{
      {"unknown input", unknown, {}, "unknown input 'zzz'"},
      {"unknown output", affine_inputs(), {"nope"}, "unknown output 'nope'"},
      {"wrong shape", wrong_shape, {}, ""},
      {"wrong element type", wrong_type, {}, ""},
      {"missing input", missing, {}, ""},
  };
  for (const auto& c : cases) {
    auto out = session->run(c.inputs, c.outputs);
    ASSERT_FALSE(out) << c.what;
    if (!c.expect.empty()) {
      EXPECT_EQ(out.error(), c.expect) << c.what;
    } else {
      EXPECT_FALSE(out.error().empty()) << c.what;
    }
  }
  // The session still works after failed runs.
  EXPECT_TRUE(session->run(affine_inputs()));
}

TEST(Onnx, LoadErrorsComeBackAsResults) {
  const std::string garbage = ::testing::TempDir() + "/korvale-garbage.onnx";
  std::ofstream(garbage) << "this is not a protobuf";
  for (const std::string& path : {fixture("does-not-exist.onnx"), garbage}) {
    auto session = Session::load(path);
    ASSERT_FALSE(session) << path;
    EXPECT_FALSE(session.error().empty());
  }
}

}  // namespace
}  // namespace korvale::engines::onnx
