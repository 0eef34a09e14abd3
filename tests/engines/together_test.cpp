// whisper.cpp and llama.cpp each bring their own ggml; both facades must load
// and run in one process without their symbols meeting.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>

#include "engines/llama/llama.hpp"
#include "engines/onnx/onnx.hpp"
#include "engines/whisper/whisper.hpp"
#include "engine_fixtures.hpp"

namespace korvale::engines {
namespace {

using testing::fixture;
using testing::tone_16k;

TEST(Engines, EngineSymbolsStayInsideTheirFacades) {
  for (const char* name : {"ggml_init", "ggml_graph_compute", "gguf_init_from_file", "whisper_init_from_file_with_params",
                           "whisper_full", "llama_decode", "llama_model_load_from_file"}) {
    EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name << " is visible process-wide";
  }
}

TEST(Engines, WhisperAndLlamaRunSideBySide) {
  auto wctx = whisper::Context::load(fixture("tiny-whisper.bin"));
  ASSERT_TRUE(wctx) << wctx.error();
  auto model = llama::Model::load(fixture("tiny-llama.gguf"));
  ASSERT_TRUE(model) << model.error();
  auto onnx_session = onnx::Session::load(fixture("lookup.onnx"));
  ASSERT_TRUE(onnx_session) << onnx_session.error();

  // Both engines decode at the same time, on two threads.
  Result<whisper::Transcript> transcript = fail("not run");
  Result<llama::Generation> generation = fail("not run");
  std::thread speech([&] { transcript = whisper::full_decode(**wctx, tone_16k(1.0), {.language = "en", .n_threads = 1}); });
  std::thread text([&] {
    auto ctx = llama::Context::create(*model, {.n_ctx = 128, .n_threads = 1});
    if (!ctx) {
      generation = fail(ctx.error());
      return;
    }
    llama::SamplerChain chain;
    chain.top_k(40).temperature(0.2f).dist(1234);
    auto prompt = (*model)->tokenize("Hello world", true, false);
    generation = prompt ? llama::generate(*ctx, chain, *prompt, {.max_tokens = 4}) : fail(prompt.error());
  });
  speech.join();
  text.join();
  ASSERT_TRUE(transcript) << transcript.error();
  ASSERT_TRUE(generation) << generation.error();
  EXPECT_EQ(generation->tokens.size(), 4u);

  const std::vector<onnx::NamedTensor> ids{{"ids", onnx::Tensor::i64({1, 1}, {1}).value()}};
  auto emb = onnx_session->run(ids);
  ASSERT_TRUE(emb) << emb.error();
  EXPECT_EQ((*emb)[0].tensor.floats(), (std::vector<float>{1.0f, 1.5f}));
}

}  // namespace
}  // namespace korvale::engines
