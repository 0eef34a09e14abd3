// The skill installer: states, installs, refusals, the sweep, the swap and
// the two commands through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <sstream>

#include "board/mcp/korvale_run.hpp"
#include "modules/board/skill/install.hpp"
#include "support/temp_home.hpp"
#include "util/json_read.hpp"

using namespace korvale;
using namespace korvale::board::skill;
namespace inst = korvale::board::skill::install;
namespace fs = std::filesystem;
using korvale::testsupport::invoke;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Every file under `dir` with its contents (a folder's checksum by value).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

std::string hash_of(SkillKind kind) { return inst::hash_tree(*inst::render_tree(kind)); }

class SkillInstall : public ::testing::Test {
 protected:
  testsupport::TempHome home_;
  inst::Services svc_ = inst::Services::defaults();
  fs::path home() const { return home_.root(); }
  fs::path folder(SkillTarget t = SkillTarget::Cursor, SkillKind k = SkillKind::Board) const {
    return inst::skills_root(t, home()) / inst::folder_name(k);
  }
  Json status(SkillTarget t = SkillTarget::Cursor, SkillKind k = SkillKind::Board) const {
    return inst::status_for(home(), t, k, hash_of(k)).to_json();
  }
};

}  // namespace

TEST_F(SkillInstall, RenderedTreesAndTheirHash) {
  auto board = inst::render_tree(SkillKind::Board);
  ASSERT_TRUE(board);
  std::vector<std::string> paths;
  for (auto& [p, _] : *board) paths.push_back(p);
  EXPECT_EQ(paths, (std::vector<std::string>{"SKILL.md", "evals/evals.json", "references/cheatsheet.md"}));
  EXPECT_EQ((*board)[2].second.find("{{TOOLS}}"), std::string::npos);
  EXPECT_NE((*board)[2].second.find("## Tools (34)"), std::string::npos);
  auto prompts = inst::render_tree(SkillKind::Prompts);
  ASSERT_TRUE(prompts);
  EXPECT_EQ((*prompts)[2].first, "references/tools.md");
  EXPECT_NE((*prompts)[2].second.find("## Tools (3)"), std::string::npos);
  EXPECT_TRUE((*prompts)[0].second.starts_with("---\nname: korvale-prompts\n"));

  // The evaluation cases carry exactly their ids.
  auto ids = [](const std::string& text) {
    std::vector<std::string> out;
    Json doc = Json::parse(text);
    for (auto& e : doc["evals"]) out.push_back(e["id"]);
    return out;
  };
  EXPECT_EQ(ids((*board)[1].second), (std::vector<std::string>{"batched-architecture", "zone-label", "bound-arrows",
                                                                "self-correction", "version-echo"}));
  EXPECT_EQ(ids((*prompts)[1].second),
            (std::vector<std::string>{"reads-before-writing", "opens-the-screenshots", "plans-before-it-writes",
                                      "reports-an-outcome", "asks-instead-of-guessing", "says-what-to-turn-on",
                                      "does-not-repeat-a-failed-fix", "reads-the-list-as-prior-state",
                                      "logs-while-working", "resumes-from-the-log",
                                      "does-not-claim-runtime-from-tests", "records-the-cause", "proposes-then-stops",
                                      "revises-what-came-back"}));

  // The hash is SHA-256 over path, 0, contents, 0 in order, computed here
  // independently of the installer.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (auto& [p, c] : *board) {
    EVP_DigestUpdate(ctx, p.c_str(), p.size() + 1);
    EVP_DigestUpdate(ctx, c.c_str(), c.size() + 1);
  }
  unsigned char d[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, d, &len);
  EVP_MD_CTX_free(ctx);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  EXPECT_EQ(inst::hash_tree(*board), std::string("sha256:") + hex);
  EXPECT_NE(hash_of(SkillKind::Board), hash_of(SkillKind::Prompts));
}

TEST_F(SkillInstall, InstallStaleAndReinstall) {
  Json s = status();
  EXPECT_EQ(s["state"], "not_installed");
  EXPECT_EQ(s["path"], (home() / ".cursor/skills/korvale-board").string());
  auto done = inst::install_to(svc_, home(), SkillTarget::Cursor, SkillKind::Board);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->to_json(), status());
  EXPECT_EQ(status()["state"], "current");
  EXPECT_EQ(status()["app_version"], "0.3.0");

  // The stamp as written.
  Json stamp = Json::parse(slurp(folder() / ".korvale-skill.json"));
  std::vector<std::string> keys;
  for (auto it = stamp.begin(); it != stamp.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "content_hash", "tool_count", "installed_at"}));
  EXPECT_EQ(stamp["content_hash"], hash_of(SkillKind::Board));
  EXPECT_EQ(stamp["tool_count"], 34);
  EXPECT_TRUE(slurp(folder() / ".korvale-skill.json").starts_with("{\n  \"app_version\": \"0.3.0\",\n"));

  // Editing a file leaves it current: only the stamp decides.
  spit(folder() / "SKILL.md", "mine now");
  EXPECT_EQ(status()["state"], "current");

  // Another hash: stale with the stamp's values; an install makes it current
  // and leaves no backup behind.
  stamp["content_hash"] = "sha256:00";
  stamp["app_version"] = "0.2.9";
  stamp["tool_count"] = 30;
  spit(folder() / ".korvale-skill.json", stamp.dump());
  s = status();
  EXPECT_EQ(s["state"], "stale");
  EXPECT_EQ(s["app_version"], "0.2.9");
  EXPECT_EQ(s["tool_count"], 30);
  ASSERT_TRUE(inst::install_to(svc_, home(), SkillTarget::Cursor, SkillKind::Board));
  EXPECT_EQ(status()["state"], "current");
  EXPECT_EQ(names_in(folder().parent_path()), (std::vector<std::string>{"korvale-board"}));
  EXPECT_NE(slurp(folder() / "SKILL.md"), "mine now");
}

TEST_F(SkillInstall, ForeignFoldersAndLinksAreLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  std::vector<Case> cases = {
      {"no stamp", [](const fs::path& f) { spit(f / "SKILL.md", "x"); }},
      {"bad JSON", [](const fs::path& f) { spit(f / ".korvale-skill.json", "{nope"); }},
      {"missing member",
       [](const fs::path& f) {
         spit(f / ".korvale-skill.json", R"({"app_version":"0.3.0","content_hash":"sha256:1","tool_count":34})");
       }},
      {"regular file", [](const fs::path& f) { spit(f, "just a file"); }},
  };
  for (auto& c : cases) {
    std::error_code ec;
    fs::remove_all(folder().parent_path(), ec);
    c.make(folder());
    auto before = snapshot(folder().parent_path());
    EXPECT_EQ(status()["state"], "foreign") << c.what;
    auto r = inst::install_to(svc_, home(), SkillTarget::Cursor, SkillKind::Board);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), folder().string() + " already holds a skill Korvale did not install");
    EXPECT_EQ(snapshot(folder().parent_path()), before) << c.what;
  }

  std::error_code ec;
  fs::remove_all(folder().parent_path(), ec);
  fs::create_directories(home() / "elsewhere");
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(home() / "elsewhere", folder());
  Json s = status();
  EXPECT_EQ(s["state"], "symlinked");
  EXPECT_EQ(s["points_to"], (home() / "elsewhere").string());
  auto r = inst::install_to(svc_, home(), SkillTarget::Cursor, SkillKind::Board);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), folder().string() + " is a symlink; leaving it alone");
  EXPECT_TRUE(fs::is_empty(home() / "elsewhere"));
}

TEST_F(SkillInstall, LeftoversAreSweptByTheirOwnKindOnly) {
  fs::path root = inst::skills_root(SkillTarget::ClaudeCode, home());
  for (auto n : {".korvale-board.staging-1-2", ".korvale-board.old-3"}) spit(root / n / "f", "x");
  spit(root / ".korvale-board.old-file", "a regular file");
  ASSERT_TRUE(inst::install_to(svc_, home(), SkillTarget::ClaudeCode, SkillKind::Prompts));
  EXPECT_EQ(names_in(root), (std::vector<std::string>{".korvale-board.old-3", ".korvale-board.old-file",
                                                      ".korvale-board.staging-1-2", "korvale-prompts"}));
  ASSERT_TRUE(inst::install_to(svc_, home(), SkillTarget::ClaudeCode, SkillKind::Board));
  EXPECT_EQ(names_in(root),
            (std::vector<std::string>{".korvale-board.old-file", "korvale-board", "korvale-prompts"}));
}

TEST_F(SkillInstall, AFailedSwapPutsTheOldFolderBack) {
  ASSERT_TRUE(inst::install_to(svc_, home(), SkillTarget::Codex, SkillKind::Board));
  Json stamp = Json::parse(slurp(folder(SkillTarget::Codex) / ".korvale-skill.json"));
  stamp["content_hash"] = "sha256:old";
  spit(folder(SkillTarget::Codex) / ".korvale-skill.json", stamp.dump());
  auto before = snapshot(folder(SkillTarget::Codex));

  // Permissions cannot make the rename fail for a root user.
  svc_.move_into_place = [](const fs::path&, const fs::path&) -> Result<void> { return fail("Permission denied"); };
  auto r = inst::install_to(svc_, home(), SkillTarget::Codex, SkillKind::Board);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "install: Permission denied");
  EXPECT_EQ(snapshot(folder(SkillTarget::Codex)), before);
  EXPECT_EQ(names_in(folder(SkillTarget::Codex).parent_path()), (std::vector<std::string>{"korvale-board"}));
}

TEST_F(SkillInstall, ConcurrentInstallsBothSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (inst::install_to(svc_, home(), SkillTarget::Cursor, SkillKind::Board)) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(status()["state"], "current");
  EXPECT_EQ(names_in(folder().parent_path()), (std::vector<std::string>{"korvale-board"}));
}

TEST(SkillCommands, StatusAndInstallThroughTheProgram) {
  testsupport::KorvaleRun run;
  ASSERT_TRUE(run.ready());
  auto st = invoke("board_skill_status");
  ASSERT_EQ(st.code, 0) << st.out;
  Json all = st.json();
  ASSERT_EQ(all.size(), 6u);
  std::vector<std::string> order;
  for (auto& s : all) order.push_back(s["kind"].get<std::string>() + "/" + s["target"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"board/claude_code", "board/cursor", "board/codex", "prompts/claude_code",
                                             "prompts/cursor", "prompts/codex"}));
  EXPECT_EQ(all[1].dump(), Json::object({{"target", "cursor"},
                                         {"kind", "board"},
                                         {"label", "Cursor"},
                                         {"path", (run.home() / ".cursor/skills/korvale-board").string()},
                                         {"state", "not_installed"}})
                               .dump());
  EXPECT_FALSE(fs::exists(run.home() / ".cursor"));

  auto in = invoke("board_skill_install", R"({"target":{"cursor":null},"kind":"board"})");
  ASSERT_EQ(in.code, 0) << in.out;
  EXPECT_EQ(in.json()["state"], "current");
  EXPECT_EQ(in.json()["app_version"], "0.3.0");
  EXPECT_TRUE(fs::is_directory(run.home() / ".cursor/skills/korvale-board/references"));
  EXPECT_EQ(invoke("board_skill_status").json()[1]["state"], "current");

  auto bad = invoke("board_skill_install", R"({"target":"vim","kind":"board"})");
  EXPECT_EQ(bad.code, 1);
  spit(run.home() / ".agents/skills/korvale-prompts", "mine");
  auto refused = invoke("board_skill_install", R"({"target":"codex","kind":"prompts"})");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.json(),
            (run.home() / ".agents/skills/korvale-prompts").string() + " already holds a skill Korvale did not install");
}
