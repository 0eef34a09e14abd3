// The function table libkorvale_onnx.so hands the program (internal to the
// facade: included by onnx.cpp in the library and onnx_handle.cpp in the
// program). Environments cross as shared pointers, sessions as opaque
// pointers the library made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engines/onnx/onnx.hpp"
#include "util/lazy_library.hpp"

namespace korvale::engines::onnx::table {

inline constexpr char kLibrary[] = "libkorvale_onnx.so";
inline constexpr char kEntry[] = "korvale_onnx_table";
inline constexpr std::uint32_t kAbi = 1;

struct Table {
  util::lazy_library::TableHeader header;
  std::string (*library_version)();
  Result<std::shared_ptr<void>> (*env_create)(const std::string& log_id);
  // The library's process-wide environment (never destroyed).
  Result<std::shared_ptr<void>> (*env_shared)();
  // `env` null: the shared environment.
  Result<void*> (*session_load)(const std::filesystem::path& model, const SessionOptions& options,
                                std::shared_ptr<void> env);
  void (*session_free)(void* session);
  const std::vector<std::string>& (*input_names)(const void* session);
  const std::vector<std::string>& (*output_names)(const void* session);
  const std::vector<InputInfo>& (*inputs)(const void* session);
  const std::vector<InputInfo>& (*outputs)(const void* session);
  Result<std::vector<NamedTensor>> (*run)(const void* session, std::span<const NamedTensor> inputs,
                                          std::span<const std::string> outputs);
};

}  // namespace korvale::engines::onnx::table
