#include "modules/models/model_catalog/model_catalog.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/core.h>

#include "framework/process.hpp"
#include "modules/account/api_client/api_client.hpp"
#include "modules/account/settings/io.hpp"
#include "util/ids.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"

namespace korvale::model_catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultHub = "https://huggingface.co";
constexpr std::string_view kWhisperRepoOwner = "ggerganov";

CatalogEntry llm_entry(std::string id, std::string label, std::string family, std::string file, std::string path,
                       std::uint64_t approx_bytes, std::string note, bool recommended, bool reasoning,
                       std::int32_t sort_order) {
  CatalogEntry e;
  e.id = std::move(id);
  e.category = ModelCategory::Llm;
  e.runtime = ModelRuntime::LlamaCpp;
  e.label = std::move(label);
  e.family = std::move(family);
  e.file = std::move(file);
  e.url = model_hub_url() + path;
  e.approx_bytes = approx_bytes;
  e.note = std::move(note);
  e.recommended = recommended;
  e.reasoning = reasoning;
  e.sort_order = sort_order;
  return e;
}

}  // namespace

// -- the record ---------------------------------------------------------------

Json CatalogEntry::to_json() const { return util::write_fields(*this); }

void to_json(Json& j, const CatalogEntry& e) { j = e.to_json(); }

// -- built-in rows -------------------------------------------------------------

std::string model_hub_url() {
  const char* v = std::getenv("KORVALE_MODEL_HUB_URL");
  if (v && *v && fw::process::lossy_utf8(v) == v) return v;
  return std::string(kDefaultHub);
}

std::string whisper_model_url(std::string_view id) {
  return fmt::format("{}/{}/whisper.cpp/resolve/main/ggml-{}.bin", model_hub_url(), kWhisperRepoOwner, id);
}

CatalogEntry stt_entry(std::string id, std::string label, std::uint64_t approx_bytes, bool recommended,
                       std::int32_t sort_order, std::vector<language::Lang> languages) {
  CatalogEntry e;
  e.category = ModelCategory::Stt;
  e.runtime = ModelRuntime::WhisperCpp;
  e.label = std::move(label);
  e.family = "Whisper";
  e.file = fmt::format("ggml-{}.bin", id);
  e.url = whisper_model_url(id);
  e.id = std::move(id);
  e.approx_bytes = approx_bytes;
  e.recommended = recommended;
  e.sort_order = sort_order;
  e.languages = std::move(languages);
  return e;
}

std::vector<CatalogEntry> builtin_llm_rows() {
  return {
      llm_entry("granite-4.1-3b", "Granite 4.1 3B", "Granite", "granite-4.1-3b-Q4_K_M.gguf",
                "/ibm-granite/granite-4.1-3b-GGUF/resolve/main/granite-4.1-3b-Q4_K_M.gguf", 2099249152,
                "Recommended default. Fast, and follows rewrite instructions closely.", true, false, 10),
      llm_entry("qwen-3.5-2b", "Qwen 3.5 2B", "Qwen", "Qwen3.5-2B-Q4_K_M.gguf",
                "/unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf", 1281359872,
                "Smallest option that still translates well.", false, true, 11),
      llm_entry("qwen-3.5-4b", "Qwen 3.5 4B", "Qwen", "Qwen3.5-4B-Q4_K_M.gguf",
                "/unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf", 2740977664,
                "Best all-round translation quality for its size.", false, true, 12),
      llm_entry("gemma-4-e4b", "Gemma 4 E4B", "Gemma", "gemma-4-E4B-it-Q4_K_M.gguf",
                "/unsloth/gemma-4-E4B-it-GGUF/resolve/main/gemma-4-E4B-it-Q4_K_M.gguf", 4977590272,
                "Strong multilingual alternative if Qwen's phrasing doesn't suit you.", false, true, 13),
      llm_entry("qwen-3.5-9b", "Qwen 3.5 9B", "Qwen", "Qwen3.5-9B-Q4_K_M.gguf",
                "/unsloth/Qwen3.5-9B-GGUF/resolve/main/Qwen3.5-9B-Q4_K_M.gguf", 5680136192,
                "Highest quality here. Wants 16 GB+ RAM.", false, true, 14),
  };
}

std::vector<CatalogEntry> builtin_stt_rows() {
  return {
      stt_entry("large-v3", "Large v3 · multilingual (2.9 GB)", 3040870400, false, 0, language::whisper_langs()),
      stt_entry("medium", "Medium · multilingual (1.5 GB)", 1572864000, true, 1, language::whisper_langs()),
      stt_entry("medium.en", "Medium · English-only (1.5 GB)", 1572864000, false, 2, language::english_only()),
      stt_entry("small.en", "Small · English-only (465 MB)", 487587840, false, 3, language::english_only()),
  };
}

std::vector<CatalogEntry> builtin_tts_rows() {
  CatalogEntry e;
  e.id = "supertonic-3";
  e.category = ModelCategory::Tts;
  e.runtime = ModelRuntime::SupertonicOnnx;
  e.label = "Supertonic v3";
  e.family = "Supertonic";
  e.file = "supertonic-3";
  e.url = model_hub_url() + "/Supertone/supertonic-3/resolve/main";
  e.approx_bytes = 417333248;
  e.note = "On-device text-to-speech for the speak-selection hotkey.";
  e.recommended = true;
  return {e};
}

std::vector<CatalogEntry> builtin_fallback() {
  auto out = builtin_llm_rows();
  for (auto& e : builtin_stt_rows()) out.push_back(std::move(e));
  for (auto& e : builtin_tts_rows()) out.push_back(std::move(e));
  return out;
}

// -- reading ------------------------------------------------------------------

Result<fs::path> cache_path(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(fmt::format("app_data_dir: {}", dir.error()));
  return *dir / "model-catalog.json";
}

std::vector<CatalogEntry> current(const fw::AppHandle& app) {
  auto state = app.state<ModelCatalogState>();
  if (!state) return builtin_fallback();
  auto& s = state->get();
  std::lock_guard lock(s.mu);
  if (s.entries) return *s.entries;
  auto path = cache_path(app);
  if (!path) return builtin_fallback();
  auto read = util::read_file(*path);
  if (!read) return builtin_fallback();
  std::string text = std::move(*read);
  if (fw::process::lossy_utf8(text) != text) return builtin_fallback();
  auto list = util::read_record<std::vector<CatalogEntry>>(std::string_view(text));
  if (!list) return builtin_fallback();
  s.entries = *list;
  return std::move(*list);
}

std::vector<CatalogEntry> filter_sorted(const std::vector<CatalogEntry>& entries, ModelCategory category) {
  std::vector<CatalogEntry> out;
  for (const auto& e : entries)
    if (e.category == category) out.push_back(e);
  std::stable_sort(out.begin(), out.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.id < b.id;
  });
  return out;
}

std::vector<CatalogEntry> stt(const fw::AppHandle& app) { return filter_sorted(current(app), ModelCategory::Stt); }

std::vector<CatalogEntry> tts(const fw::AppHandle& app) {
  auto out = filter_sorted(current(app), ModelCategory::Tts);
  if (out.empty()) return filter_sorted(builtin_tts_rows(), ModelCategory::Tts);
  return out;
}

// -- refreshing -----------------------------------------------------------------

Result<void> validate(const std::vector<CatalogEntry>& entries) {
  if (entries.empty()) return fail("catalog is empty");
  std::set<std::string> seen;
  for (const auto& e : entries) {
    if (!seen.insert(e.id).second) return fail("duplicate id: " + e.id);
    if (!e.url.starts_with("https://")) return fail(e.id + ": url must be https");
    if (e.file.empty()) return fail(e.id + ": empty file");
    // The file becomes a path component in the models folder.
    if (!util::validate_id(e.file)) return fail(e.id + ": file must be a plain file name");
  }
  return {};
}

Result<void> refresh(const fw::AppHandle& app) {
  auto list = api_client::call_query<std::vector<CatalogEntry>>("models.catalog", Json::object(), std::nullopt);
  if (!list) return fail(list.error().message);
  if (auto v = validate(*list); !v) return v;
  auto path = cache_path(app);
  if (!path) return std::unexpected(std::move(path.error()));
  Json array = Json::array();
  for (const auto& e : *list) array.push_back(e.to_json());
  if (auto w = settings::io::atomic_write_json(*path, util::to_json_compact(array)); !w) return w;
  if (auto state = app.state<ModelCatalogState>()) {
    std::lock_guard lock(state->get().mu);
    state->get().entries = std::move(*list);
  }
  app.emit("model-catalog://changed", Json(nullptr));
  return {};
}

void spawn_refresh(const fw::AppHandle& app) {
  app.runtime().spawn_detached([weak = app.downgrade()] {
    auto app = weak.upgrade();
    if (!app) return;
    if (auto r = refresh(*app); !r) util::logf("model-catalog", "refresh failed: {}", r.error());
  });
}

Result<void> model_catalog_refresh(const fw::AppHandle& app, ModelCatalogState&) { return refresh(app); }

std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app) {
  auto path = cache_path(app);
  if (!path) return {};
  return {{path->parent_path(), {path->filename().string()}}};
}

}  // namespace korvale::model_catalog
