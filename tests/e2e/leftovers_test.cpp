// What a program killed in the middle of its saves leaves behind, and what the
// next start makes of it: the old or the new file, and no temporary sibling.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/program_session.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

namespace {

using Program = ProgramSession;

// Regular files under `root`, links not followed.
std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && !it->is_symlink()) out.push_back(it->path());
  return out;
}

// The three sibling shapes the atomic writer uses for `target`.
std::vector<fs::path> siblings_of(const fs::path& target) {
  fs::path fixed = target;
  fixed += ".partial";
  fs::path unique = target;
  unique += "." + util::uuid_v4() + ".partial";
  fs::path stem = target;
  stem.replace_extension(util::uuid_v4() + ".partial");
  return {fixed, unique, stem};
}

// Files the program writes in place or that the atomic writer never names.
bool written_in_place(const fs::path& p) {
  static const std::set<std::string> names = {"board-mcp.json", "board-clients.json", "board-activity.json"};
  return names.contains(p.filename().string());
}

}  // namespace

TEST(Leftovers, AfterAKillDuringSavesTheNextStartLeavesNoTemporaryFile) {
  TempHome home;
  FakeBackend backend;
  const fs::path data = home.root() / "data" / "app.korvale.desktop";
  const fs::path docs = home.root() / "Documents" / "korvale";
  const fs::path cues = home.root() / "run" / "korvale-cues";

  std::string board_id;
  {
    Program p;
    ASSERT_TRUE(p.start());
    // One save of every kind of store the socket reaches.
    ASSERT_TRUE(p.invoke("settings_save", {{"settings", Json::object()}}).contains("ok"));
    ASSERT_TRUE(p.invoke("llm_set_api_key", {{"provider", "openai"}, {"key", "sk-first"}}).contains("ok"));
    ASSERT_TRUE(p.invoke("draft_save", {{"text", "draft text"}}).contains("ok"));
    ASSERT_TRUE(p.invoke("prompt_save", {{"text", "prompt text"}}).contains("ok"));
    Json created = p.invoke("board_create", {{"title", "B"}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    board_id = created["ok"]["id"];
    ASSERT_TRUE(p.invoke("board_history_save", {{"id", board_id}, {"name", "snap"}}).contains("ok"));

    // Many saves in flight, and the program killed among them.
    int last = 0;
    for (int i = 0; i < 60; ++i) {
      const std::string scene = R"({"type":"excalidraw","elements":[],"n":)" + std::to_string(i) + "}";
      p.post("board_save", {{"id", board_id}, {"sceneJson", scene}, {"elementCount", 0}});
      p.post("settings_save", {{"settings", {{"onboarding_step", i}}}});
      p.post("llm_set_api_key", {{"provider", "openai"}, {"key", "sk-" + std::to_string(i)}});
      last = p.post("draft_save", {{"text", "draft " + std::to_string(i)}});
    }
    ASSERT_NE(p.reply(last / 2).value("error", ""), "no reply");
    p.kill9();
  }

  // Whatever the kill left, plus a sibling of every shape beside every file
  // the stores wrote, and things that only look like siblings.
  std::vector<fs::path> planted, decoys;
  std::vector<fs::path> written = files_under(data);
  for (auto& f : files_under(docs)) written.push_back(f);
  ASSERT_GT(written.size(), 8u);
  for (const auto& f : written) {
    if (f.filename().string().ends_with(".partial") || written_in_place(f)) continue;
    if (f.parent_path().filename() == "models") continue;  // downloads: swept by their own rules
    for (const auto& s : siblings_of(f)) planted.push_back(s);
  }
  for (const auto& f : {docs / "recordings" / ".library.json", docs / "recordings" / "talk.wav",
                        docs / "recordings" / "talk.txt", cues / "start-0123456789abcdef.wav"})
    for (const auto& s : siblings_of(f)) planted.push_back(s);
  for (const auto& [name, dir] : std::vector<std::pair<std::string, fs::path>>{
           {"transcript.json", fs::path()}, {"prompt.md", fs::path()}, {"kept-meta.json", "frames"}})
    for (const auto& prompt : fs::directory_iterator(docs / "prompts"))
      planted.push_back(prompt.path() / "videos" / "v1" / dir / (name + ".partial"));
  for (const auto& p : planted) spit(p, "{\"half");
  fs::permissions(cues, fs::perms::owner_all);

  const fs::path settings = data / "settings.json";
  for (const auto& name : {"settings.json.1234.partial", "settings.json.partial.keep", "notes.partial.txt",
                           "settings.json.0B5C2D1E-1111-4222-8333-944445555666.partial"}) {
    decoys.push_back(data / name);
    spit(data / name, "keep");
  }
  fs::create_directories(data / "board.json.partial");  // a folder, not a sibling file
  decoys.push_back(data / "board.json.partial");
  spit(home.root() / "outside.json", "outside");
  fs::create_symlink(home.root() / "outside.json", data / ("settings.json." + util::uuid_v4() + ".partial"));

  {
    Program p;
    ASSERT_TRUE(p.start());
    std::vector<std::string> left;
    for (const auto& root : {data, docs, cues})
      for (const auto& f : files_under(root))
        if (f.string().ends_with(".partial") && std::find(decoys.begin(), decoys.end(), f) == decoys.end())
          left.push_back(f.string());
    EXPECT_EQ(left, std::vector<std::string>{});
    for (const auto& d : decoys) EXPECT_TRUE(fs::exists(d)) << d;
    EXPECT_TRUE(fs::is_directory(data / "board.json.partial"));
    EXPECT_EQ(slurp(home.root() / "outside.json"), "outside");
    size_t links = 0;
    for (const auto& e : fs::directory_iterator(data)) links += e.is_symlink();
    EXPECT_EQ(links, 1u);

    // Nothing torn: every store reads back whole.
    EXPECT_TRUE(Json::parse(slurp(settings), nullptr, false).is_object());
    EXPECT_TRUE(Json::parse(slurp(data / "api-keys.json"), nullptr, false).is_object());
    Json has = p.invoke("llm_has_api_key", {{"provider", "openai"}});
    EXPECT_EQ(has["ok"], true) << has.dump();
    Json scene = p.invoke("board_load", {{"id", board_id}});
    ASSERT_TRUE(scene.contains("ok")) << scene.dump();
    EXPECT_TRUE(Json::parse(scene["ok"].get<std::string>(), nullptr, false).is_object());
    EXPECT_TRUE(p.invoke("draft_load").contains("ok"));
  }
}

TEST(Leftovers, TheSweepRemovesOnlyWhereTheStoresWrite) {
  TempHome home;
  const fs::path docs = home.root() / "Documents" / "korvale";
  const fs::path prompt = docs / "prompts" / "p1";
  // The stores' own half-written files, and a removal a crash interrupted.
  const std::vector<fs::path> swept{prompt / "prompt.md.partial",
                                    prompt / "tasks.json.partial",
                                    prompt / "screenshots" / "screenshot-1.webp.partial",
                                    prompt / "screenshots" / ("screenshot-1-annotations.json." + util::uuid_v4() + ".partial"),
                                    prompt / "videos" / "v1" / "transcript.json.partial",
                                    docs / "draft" / "draft.md.partial",
                                    docs / "draft" / "screenshots" / "screenshot-2-thumb.webp.partial",
                                    docs / "prompts" / (".gone-removed-" + util::uuid_v4()) / "prompt.md",
                                    docs / (".draft-removed-" + util::uuid_v4()) / "draft.md"};
  // The user's own folder inside a prompt folder: nothing in it is ours.
  const std::vector<fs::path> kept{prompt / "notes" / "tasks.json.partial", prompt / "notes" / "diagram.webp.partial",
                                   prompt / "notes" / "prompt.md.partial",
                                   prompt / "notes" / "deeper" / "screenshot-1.webp.partial",
                                   docs / "draft" / "notes" / "draft.md.partial"};
  spit(prompt / "prompt.md", "body");
  for (const auto& f : swept) spit(f, "half");
  for (const auto& f : kept) spit(f, "mine");

  Program p;
  ASSERT_TRUE(p.start());
  for (const auto& f : swept) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_EQ(slurp(f), "mine") << f;
  EXPECT_FALSE(fs::exists(docs / "prompts" / fs::path(swept[7]).parent_path().filename()));
  EXPECT_EQ(slurp(prompt / "prompt.md"), "body");
}
