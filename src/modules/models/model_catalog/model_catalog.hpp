// The model catalogue: every downloadable speech, language and text-to-speech
// model. Fetched from the backend ("models.catalog", no bearer), validated,
// kept in `ModelCatalogState` and in "model-catalog.json" (compact JSON array,
// application-data folder), with the built-in rows when neither is usable.
//
// Every other module reads model facts only through `current`,
// `filter_sorted`, `stt` and `tts`. The lists handed out are copies.
//
// A cached list is served as it was stored, without validation: every path
// built from an entry's `file` must join through `util::join_id`.
//
// Thread-safety: all functions may be called from any thread; `current`
// holds the state's mutex while it reads the cache file (no network).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "modules/models/language/language.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/atomic_file.hpp"

namespace korvale::model_catalog {

enum class ModelCategory { Stt, Llm, Tts };
constexpr auto json_enum_names(ModelCategory) {
  return std::array{util::EnumName<ModelCategory>{ModelCategory::Stt, "stt"},
                    util::EnumName<ModelCategory>{ModelCategory::Llm, "llm"},
                    util::EnumName<ModelCategory>{ModelCategory::Tts, "tts"}};
}

enum class ModelRuntime { WhisperCpp, LlamaCpp, SherpaOnnx, SupertonicOnnx, Speechpack };
constexpr auto json_enum_names(ModelRuntime) {
  return std::array{util::EnumName<ModelRuntime>{ModelRuntime::WhisperCpp, "whisper-cpp"},
                    util::EnumName<ModelRuntime>{ModelRuntime::LlamaCpp, "llama-cpp"},
                    util::EnumName<ModelRuntime>{ModelRuntime::SherpaOnnx, "sherpa-onnx"},
                    util::EnumName<ModelRuntime>{ModelRuntime::SupertonicOnnx, "supertonic-onnx"},
                    util::EnumName<ModelRuntime>{ModelRuntime::Speechpack, "speechpack"}};
}

// One downloadable model. Written with all fifteen keys in this order.
struct CatalogEntry {
  std::string id;
  ModelCategory category = ModelCategory::Stt;
  ModelRuntime runtime = ModelRuntime::WhisperCpp;
  std::string label;
  std::string family;
  std::string file;  // file name (single file) or folder name (bundle) in the models folder
  std::string url;
  std::uint64_t approx_bytes = 0;
  std::string note;
  bool recommended = false;
  bool reasoning = false;
  std::int32_t sort_order = 0;
  bool enabled = true;
  std::optional<std::string> icon_url;
  std::vector<language::Lang> languages;

  bool operator==(const CatalogEntry&) const = default;

  static constexpr std::string_view json_name = "CatalogEntry";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &CatalogEntry::id),
      util::required("category", &CatalogEntry::category),
      util::required("runtime", &CatalogEntry::runtime),
      util::required("label", &CatalogEntry::label),
      util::required("family", &CatalogEntry::family),
      util::required("file", &CatalogEntry::file),
      util::required("url", &CatalogEntry::url),
      util::required("approx_bytes", &CatalogEntry::approx_bytes),
      util::defaulted("note", &CatalogEntry::note),
      util::defaulted("recommended", &CatalogEntry::recommended),
      util::defaulted("reasoning", &CatalogEntry::reasoning),
      util::defaulted("sort_order", &CatalogEntry::sort_order),
      util::defaulted("enabled", &CatalogEntry::enabled),
      util::optional("icon_url", &CatalogEntry::icon_url),
      util::defaulted("languages", &CatalogEntry::languages)};
  Json to_json() const;
};
void to_json(Json& j, const CatalogEntry& e);

// Managed state: the list last stored (none until a refresh or a cache read).
struct ModelCatalogState {
  std::mutex mu;
  std::optional<std::vector<CatalogEntry>> entries;
};

// The public model hub: KORVALE_MODEL_HUB_URL when set (used verbatim), else
// the built-in hub. Read afresh on every call.
std::string model_hub_url();

// The built-in rows (language models, speech models, text-to-speech).
std::vector<CatalogEntry> builtin_llm_rows();
std::vector<CatalogEntry> builtin_stt_rows();
std::vector<CatalogEntry> builtin_tts_rows();
// A built-in Whisper row: "ggml-{id}.bin" from the hub's whisper.cpp repository.
CatalogEntry stt_entry(std::string id, std::string label, std::uint64_t approx_bytes, bool recommended,
                       std::int32_t sort_order, std::vector<language::Lang> languages);
// The hub address of the Whisper model file "ggml-{id}.bin".
std::string whisper_model_url(std::string_view id);
// All three, in that order.
std::vector<CatalogEntry> builtin_fallback();

std::vector<CatalogEntry> current(const fw::AppHandle& app);
std::vector<CatalogEntry> filter_sorted(const std::vector<CatalogEntry>& entries, ModelCategory category);
std::vector<CatalogEntry> stt(const fw::AppHandle& app);
// The text-to-speech entries, else the built-in text-to-speech rows.
std::vector<CatalogEntry> tts(const fw::AppHandle& app);

Result<std::filesystem::path> cache_path(const fw::AppHandle& app);

// "catalog is empty", "duplicate id: {id}", "{id}: url must be https",
// "{id}: empty file", "{id}: file must be a plain file name".
Result<void> validate(const std::vector<CatalogEntry>& entries);

// Fetches, validates, caches, stores and announces ("model-catalog://changed").
// Blocks on the network; nothing changes when it fails.
Result<void> refresh(const fw::AppHandle& app);

// The start-up refresh: one background task; a failure is logged as
// "[korvale model-catalog] refresh failed: {e}".
void spawn_refresh(const fw::AppHandle& app);

// The body of `model_catalog_refresh`.
Result<void> model_catalog_refresh(const fw::AppHandle& app, ModelCatalogState& state);

// The temporary siblings of the catalogue's cache file (util::PartialSet).
std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app);

}  // namespace korvale::model_catalog
