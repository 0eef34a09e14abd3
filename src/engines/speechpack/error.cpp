#include "engines/speechpack/error.hpp"

namespace korvale::speechpack::error {

std::string Error::display() const {
  std::string_view prefix;
  switch (kind_) {
    case Kind::IoError: prefix = "IO error: "; break;
    case Kind::OnnxRuntimeError: prefix = "ONNX Runtime error: "; break;
    case Kind::AudioError: prefix = "Audio processing error: "; break;
    case Kind::ModelError: prefix = "Model error: "; break;
    case Kind::TokenizerError: prefix = "Tokenizer error: "; break;
    case Kind::ConfigError: prefix = "Config error: "; break;
  }
  return std::string(prefix) + text_;
}

}  // namespace korvale::speechpack::error
