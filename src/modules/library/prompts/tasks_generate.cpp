#include "modules/library/prompts/tasks_generate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "modules/llm/keys.hpp"
#include "modules/llm/transform.hpp"
#include "modules/library/prompts/derive.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/account/settings/io.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"

namespace korvale::prompts::task_generate {

namespace fs = std::filesystem;

const std::string_view SYSTEM_PROMPT =
    "You turn a developer's dictated notes about their app into a short to-do list.\n"
    "\n"
    "The notes ramble, repeat themselves and were transcribed from speech, so they contain false starts and mis-hearings. `@screenshot-N` tokens mark the screenshots they were pointing at. You cannot see those images, so never describe what is in one — carry the token across and let whoever reads the to-do open it.\n"
    "\n"
    "Rules:\n"
    "- One line per to-do. No numbering, no bullets, no headings — just the lines.\n"
    "- Write what to change, imperative and concrete: \"Keep the gallery at 9:16 when the panel stretches\".\n"
    "- Merge repetitions. The same complaint said three times is one to-do.\n"
    "- If a to-do came from text next to `@screenshot-N` tokens, end that line with those tokens.\n"
    "- Invent nothing. Only what was actually said. No \"review\", \"verify\" or \"ensure\" padding.\n"
    "- Inline code is allowed with backticks for identifiers and file names. Nothing else.\n"
    "- At most 12 lines. Fewer is better.\n"
    "\n"
    "Output only the lines.";

namespace {

Result<std::string> default_transform(const fw::AppHandle& app, const settings::types::LlmConfig& llm,
                                      std::string_view system_prompt, std::string_view text,
                                      const std::optional<std::string>& api_key) {
  return llm::transform::apply_transform_dispatch(app, llm, system_prompt, text, api_key);
}

Result<std::optional<std::string>> default_key_lookup(const fw::AppHandle& app, const std::string& provider) {
  return llm::keys::load_api_key_pub(app, provider);
}

std::string_view strip_prefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

// "@screenshot-N" at the very end of `line` (white space around N allowed):
// answers N and cuts the token and the white space before it.
std::optional<std::uint32_t> take_trailing_token(std::string_view& line) {
  constexpr std::string_view kToken = "@screenshot-";
  std::size_t at = line.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view tail = line.substr(at);
  if (!tail.starts_with(kToken)) return std::nullopt;
  auto n = util::parse_u32(util::trim_space(tail.substr(kToken.size())));
  if (!n) return std::nullopt;
  line = util::trim_space_end(line.substr(0, at));
  return *n;
}

}  // namespace

Services Services::defaults() { return Services{&default_transform, &default_key_lookup}; }

std::vector<Item> parse(std::string_view answer) {
  std::vector<Item> items;
  for (std::string_view line : derive::split_lines(answer)) {
    line = util::trim_space(line);
    if (line.empty()) continue;
    for (std::string_view prefix : {"- ", "* ", "+ ", "# ", "## "}) line = strip_prefix(line, prefix);
    if (std::size_t dot = line.find(". "); dot != std::string_view::npos && dot <= 2 &&
                                           std::all_of(line.begin(), line.begin() + dot,
                                                       [](char c) { return c >= '0' && c <= '9'; }))
      line = line.substr(dot + 2);
    line = util::trim_space(line);
    if (line.empty()) continue;
    std::vector<std::uint32_t> numbers;
    while (auto n = take_trailing_token(line)) numbers.push_back(*n);
    std::reverse(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (line.empty()) continue;
    items.push_back(Item{std::string(line), std::move(numbers)});
  }
  return items;
}

Result<task_commands::TasksView> tasks_generate(const fw::AppHandle& app, std::optional<std::string> prompt_id) {
  auto id = task_commands::resolve(app, prompt_id);
  if (!id) return std::unexpected(id.error());

  auto md = storage::prompt_md_path(app, *id);
  if (!md) return std::unexpected(md.error());
  std::string body;
  struct stat st{};
  if (::stat(md->c_str(), &st) == 0) {
    auto read = util::read_regular(*md);
    if (!read) return fail("read prompt: " + util::open_error_text(read.error()));
    body = std::move(*read);
    if (util::lossy_utf8(body) != body) return fail("read prompt: stream did not contain valid UTF-8");
  }
  if (util::trim_space(body).empty()) return fail("This prompt is empty \u2014 dictate something first.");

  auto settings = settings::io::settings_load(app);
  if (!settings) return std::unexpected(settings.error());
  const auto& llm = settings->llm;
  std::optional<std::string> key;
  const auto svc = fw::services_snapshot<Services>(app);
  if (auto found = svc->key_lookup(app, llm.provider)) key = std::move(*found);

  auto answer = svc->transform(app, llm, SYSTEM_PROMPT, body, key);
  if (!answer) return std::unexpected(answer.error());
  auto items = parse(*answer);
  if (items.empty()) return fail("Nothing came back that looked like a to-do. Try again.");

  // Only now, after the answer, is the list loaded and locked.
  auto guard = tasks::lock(app, *id);
  if (!guard) return std::unexpected(guard.error());
  auto doc = tasks::load(app, *id);
  if (!doc) return std::unexpected(doc.error());
  const std::uint64_t now = tasks::now_secs();
  for (auto& item : items) {
    auto task_id = doc->take_id();
    if (!task_id) return std::unexpected(task_id.error());
    tasks::Task t;
    t.id = std::move(*task_id);
    t.text = std::move(item.text);
    t.screenshots = std::move(item.screenshots);
    t.review = tasks::Review::Proposed;
    t.created_at = now;
    t.updated_at = now;
    doc->tasks.push_back(std::move(t));
  }
  doc->log("you", "", fmt::format("made {} to-dos from this prompt", items.size()));
  auto saved = tasks::save(app, *id, std::move(*doc));
  if (!saved) return std::unexpected(saved.error());
  return task_commands::view_of(*id, std::move(*saved));
}

}  // namespace korvale::prompts::task_generate
