#include "modules/tts/speak.hpp"

#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "framework/transport.hpp"
#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/models/language/language.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/transform.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/tts/render.hpp"
#include "modules/tts/session.hpp"
#include "modules/ui/window/overlay.hpp"
#include "platform/pasteboard.hpp"
#include "platform/permissions.hpp"
#include "platform/selection.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvale::tts::speak {

namespace pb = audio::playback;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kExplainPrompt =
    R"(You are a helpful explainer. Rewrite the user's text into a clear, simple explanation using easy, everyday, casual words — the way people actually talk day to day, not formal, literary, or complex vocabulary — so a listener understands it without effort. Keep it short and to the point — usually a sentence or two; don't pad, repeat, or over-explain. Write natural prose meant to be read aloud — no markdown, headings, lists, code, or symbols. Explain jargon in passing but keep important terms and names accurate. Output only the explanation, with no preamble or sign-off.)";

constexpr std::string_view kExplainInLanguagePrompt =
    R"(You are a helpful explainer. Rewrite the user's text into a clear, simple explanation written mainly in {}, using easy, everyday, casual words — the way people actually talk day to day, not formal, literary, or complex vocabulary — so a listener understands it without effort. Keep it short and to the point — usually a sentence or two; don't pad, repeat, or over-explain. Keep common English words wherever that's how people naturally say it or where the English word expresses the idea better — don't force awkward native translations. Write natural prose meant to be read aloud — no markdown, headings, lists, code, or symbols. Output only the explanation, with no preamble or sign-off.)";

constexpr std::string_view kTranslatePrompt =
    R"(Translate the user's text into {} for someone listening to it aloud. Use simple, everyday, casual words — the way people actually talk day to day — not formal, literary, or complex vocabulary. Keep common English words wherever that's how people naturally say it or where the English word expresses the idea better (e.g. "phone", "meeting", "update") — don't force awkward native translations. Output only the translation, with no preamble or quotes.)";

constexpr std::string_view kHinglishExplainPrompt =
    R"(Rewrite the user's text into a clear, simple explanation in natural, everyday casual Hindi the way people actually speak, written entirely in the Roman/Latin alphabet (romanized Hindi, e.g. "Yeh ek example hai"). Mix in English words wherever that's how people naturally say it or where the English word expresses it better (e.g. "example", "meaning", "basically") — don't force awkward pure-Hindi translations. Keep it short and to the point — usually a sentence or two; don't pad, repeat, or over-explain. Do not use Devanagari script. Write natural prose meant to be read aloud — no markdown, lists, code, or symbols. Output only the romanized Hindi explanation, with no preamble.)";

constexpr std::string_view kHinglishTranslatePrompt =
    R"(Translate the user's text into natural, everyday casual Hindi the way people actually speak, written entirely in the Roman/Latin alphabet (romanized Hindi, e.g. "Aap kaise hain?"). Mix in English words wherever that's how people naturally say it or where the English word expresses it better (e.g. "example", "phone", "meeting", "update") — don't force awkward pure-Hindi translations. Do not use Devanagari script. Output only the romanized Hindi, with no preamble.)";

constexpr std::string_view kGenerating = "Generating speech\u2026";

std::string fill(std::string_view prompt, const std::string& name) {
  std::string out(prompt);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, name);
  return out;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::optional<std::string> trimmed(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  auto t = util::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The selection of the focused element, when the app may read it.
std::optional<std::string> selected_text() {
  if (!platform::permissions::accessibility_trusted()) return std::nullopt;
  return trimmed(platform::selection::selected_text());
}

Result<std::string> request(const fw::AppHandle& app, const settings::types::LlmConfig& llm, const std::string& prompt,
                            const std::string& text) {
  return fw::services_snapshot<session::Services>(app)->transform(app, llm, prompt, text);
}

}  // namespace

Mode mode_for(bool explain, bool translate, const std::string& lang) {
  Mode m;
  if (!explain && !translate) {
    m.speech_lang = "en";
    return m;
  }
  m.request = true;
  const bool hinglish = lang == "hinglish";
  const std::string code = hinglish ? "HI" : upper(lang);
  const std::string name = language::name_of(lang);
  if (explain && !translate) {
    m.label = "Explaining\u2026";
    m.badge = "Explain";
    m.prompt = std::string(kExplainPrompt);
    m.speech_lang = "en";
    m.failure = "explain-failed";
    return m;
  }
  m.label = "Translating\u2026";
  m.speech_lang = hinglish ? "en" : lang;
  m.failure = "translate-failed";
  if (explain) {
    m.badge = fmt::format("Explain \u00b7 {}", code);
    m.prompt = hinglish ? std::string(kHinglishExplainPrompt) : fill(kExplainInLanguagePrompt, name);
  } else {
    m.badge = fmt::format("Translate \u00b7 {}", code);
    m.prompt = hinglish ? std::string(kHinglishTranslatePrompt) : fill(kTranslatePrompt, name);
  }
  return m;
}

std::optional<std::string> copy_selection(const fw::AppHandle& app) {
  auto& board = platform::pasteboard();
  struct Before {
    int64_t change_count;
    bool had_text;
    std::vector<platform::PasteboardItem> items;
  };
  auto before = session::on_main(app, [&board] {
    return Before{board.change_count(), board.read_text().has_value(), board.items()};
  });
  if (!before) return std::nullopt;
  if (auto posted = fw::services_snapshot<session::Services>(app)->post_copy(); !posted) return std::nullopt;
  session::wait(app, 120ms);
  auto after = session::on_main(app, [&board] { return std::make_pair(board.change_count(), board.read_text()); });
  if (!after) return std::nullopt;
  std::optional<std::string> copied;
  if (after->first != before->change_count) copied = after->second;
  // A pasteboard that held plain text gets everything it held back (text,
  // images, files). One without plain text (empty, or only an image) keeps
  // the copied selection: nothing is written back.
  if (before->had_text) (void)session::on_main(app, [&board, &before] { board.write_objects(before->items); });
  return trimmed(std::move(copied));
}

void speak_selection(const fw::AppHandle& app) {
  auto state = app.state<types::TtsState>();
  auto playback = app.state<pb::PlaybackState>();
  if (!state || !playback) return;
  auto& tts = state->get();
  auto& out = playback->get();
  const auto s = session::begin_session(tts, out);
  window::overlay::dictation_overlay_begin_speak(app);
  app.emit("tts://synthesizing", Json{{"label", kGenerating}, {"badge", ""}});

  if (!platform::permissions::accessibility_trusted() || !platform::permissions::post_event_preflight())
    return session::fail(app, "accessibility", s);
  auto text = selected_text();
  if (!text) text = copy_selection(app);
  if (!text) return session::fail(app, "empty", s);

  auto settings = settings::io::settings_load(app);
  const bool explain = settings && settings->tts_explain_mode;
  const bool translate = settings && settings->tts_translate_mode;
  const Mode mode = mode_for(explain, translate, settings ? settings->tts_translate_lang : std::string("es"));
  if (mode.request) {
    app.emit("tts://synthesizing", Json{{"label", mode.label}, {"badge", mode.badge}});
    auto reply = request(app, settings->llm, mode.prompt, *text);
    if (!reply) {
      util::logf("tts", "{}: {}", mode.failure, reply.error());
      return session::fail(app, mode.failure, s);
    }
    auto answer = util::trim_white_space(*reply);
    if (answer.empty()) return session::fail(app, mode.failure, s);
    text = std::string(answer);
  }
  if (!s.current()) return;
  render::run_synthesis(app, tts, *text, mode.speech_lang, mode.badge, s, out);
}

Result<void> tts_speak_selection(const fw::AppHandle& app) {
  speak_selection(app);
  return {};
}

Result<void> tts_replay(const fw::AppHandle& app, types::TtsState& state, pb::PlaybackState& playback,
                        std::string text) {
  const auto s = session::begin_session(state, playback);
  auto settings = settings::io::settings_load(app);
  const std::string voice = settings ? settings->tts_voice : std::string("M1");
  const float speed = std::clamp(settings ? settings->tts_speed : 1.05f, 0.5f, 2.0f);
  std::optional<types::CachedSpeech> hit;
  {
    std::lock_guard lock(state.cached_mu);
    const auto& c = state.cached_speech;
    if (c && c->text == text && c->voice == voice && std::fabs(c->speed - speed) < 0.001f) hit = *c;
  }
  if (hit)
    render::play_session(app, std::move(hit->samples), hit->sample_rate, text, hit->badge, hit->duration_ms, playback,
                         s);
  else
    render::run_synthesis(app, state, text, "en", "", s, playback);
  return {};
}

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "selection", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    return platform::testing::selection::input(args);
  });
}

}  // namespace korvale::tts::speak
