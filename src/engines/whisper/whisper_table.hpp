// The function table libkorvale_whisper.so hands the program (internal to the
// facade: included by whisper.cpp in the library and whisper_handle.cpp in the
// program). A context crosses as a shared pointer the library made.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engines/whisper/whisper.hpp"
#include "util/lazy_library.hpp"

namespace korvale::engines::whisper::table {

inline constexpr char kLibrary[] = "libkorvale_whisper.so";
inline constexpr char kEntry[] = "korvale_whisper_table";
inline constexpr std::uint32_t kAbi = 1;

struct Table {
  util::lazy_library::TableHeader header;
  void (*set_log_to_stderr)(bool);
  std::string (*library_version)();
  Result<std::shared_ptr<void>> (*context_load)(const std::string& path, const ContextParams& params);
  bool (*is_multilingual)(const void* context);
  int (*n_vocab)(const void* context);
  Result<Transcript> (*full_decode)(const void* context, std::span<const float> samples,
                                    const DecodeParams& params);
};

}  // namespace korvale::engines::whisper::table
