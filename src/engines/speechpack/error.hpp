// The streaming speech-model runner's one error type.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace korvale::speechpack::error {

class Error {
 public:
  enum class Kind { IoError, OnnxRuntimeError, AudioError, ModelError, TokenizerError, ConfigError };

  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  // The carried text, without the kind's prefix.
  const std::string& text() const { return text_; }
  // "IO error: …", "ONNX Runtime error: …", "Audio processing error: …",
  // "Model error: …", "Tokenizer error: …" or "Config error: …".
  std::string display() const;

  bool operator==(const Error&) const = default;

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace korvale::speechpack::error
