// The encrypted secrets file: values, the key file, file modes and damage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>

#include "modules/account/secrets/secrets.hpp"
#include "util/base64.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;

namespace {

class Secrets : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.root() / "data" / "app.korvale.desktop"; }
  fs::path file() const { return dir() / "api-keys.json"; }
  fs::path key_file() const { return dir() / "api-keys.key"; }

  std::optional<std::string> get(std::string_view name) {
    auto r = secrets::get_key_in(dir(), name);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  void set(std::string_view name, std::string_view value) {
    auto r = secrets::set_key_in(dir(), name, value);
    ASSERT_TRUE(r) << r.error();
  }
  Json stored() {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return Json::parse(s.str());
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned mode(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  testsupport::TempHome home_;
};

}  // namespace

TEST_F(Secrets, RoundTripTrimsAndEachValueHasItsOwnNonce) {
  EXPECT_EQ(get("a"), std::nullopt);  // no file yet
  set("a", "  sk-123\n");
  set("b", "sk-123");
  set("blank", " \t\n");
  set("empty", "");
  EXPECT_EQ(get("a"), "sk-123");
  EXPECT_EQ(get("b"), "sk-123");
  EXPECT_EQ(get("blank"), std::nullopt);
  EXPECT_EQ(get("empty"), std::nullopt);
  Json keys = stored()["keys"];
  std::string a = keys["a"], b = keys["b"];
  EXPECT_TRUE(a.starts_with("v1:"));
  EXPECT_NE(a, b);  // same text, fresh nonce
  EXPECT_EQ(slurp(file()).find("sk-123"), std::string::npos);
  // Two-space indentation, no newline at the end.
  std::string text = slurp(file());
  EXPECT_TRUE(text.starts_with("{\n  \"keys\": {\n    \"")) << text;
  EXPECT_NE(text.back(), '\n');
  set("a", "replaced");
  EXPECT_EQ(get("a"), "replaced");
}

TEST_F(Secrets, DamagedAndLegacyValues) {
  set("x", "value");
  Json doc = stored();
  std::string good = doc["keys"]["x"];
  auto payload = *util::base64_decode_strict(good.substr(3));
  payload[14] ^= 0x01;  // one bit of the ciphertext
  auto legacy = [](std::string_view text) { return util::base64_encode(text); };
  std::string unpadded = legacy("hello");
  while (unpadded.back() == '=') unpadded.pop_back();
  doc["keys"] = {{"tampered", "v1:" + util::base64_encode(payload)},
                 {"bare", "v1:"},
                 {"short", "v1:" + util::base64_encode(std::string(27, 'a'))},
                 {"legacy", legacy("  old key \n")},
                 {"legacy_binary", legacy("\xff\xfe")},
                 {"legacy_unpadded", unpadded},
                 {"not_base64", "*&^"},
                 {"good", good}};
  std::ofstream(file()) << doc.dump();
  EXPECT_EQ(get("tampered"), std::nullopt);
  EXPECT_EQ(get("bare"), std::nullopt);
  EXPECT_EQ(get("short"), std::nullopt);
  EXPECT_EQ(get("legacy"), "old key");
  EXPECT_EQ(get("legacy_binary"), std::nullopt);
  EXPECT_EQ(get("legacy_unpadded"), std::nullopt);
  EXPECT_EQ(get("not_base64"), std::nullopt);
  EXPECT_EQ(get("good"), "value");
}

TEST_F(Secrets, TheKeyFile) {
  set("a", "one");
  ASSERT_TRUE(fs::exists(key_file()));
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(mode(key_file()), 0600u);
  const std::string key = slurp(key_file());
  set("b", "two");
  EXPECT_EQ(slurp(key_file()), key);  // stable while it exists

  // Removed key: old values are gone as on another machine; new ones work.
  fs::remove(key_file());
  EXPECT_EQ(get("b"), std::nullopt);
  set("c", "three");
  EXPECT_EQ(get("c"), "three");
  EXPECT_EQ(get("b"), std::nullopt);
  EXPECT_NE(slurp(key_file()), key);
}

// A damaged key is never overwritten: the next write keeps it and the file it
// encrypted under ".bak-<ms>" and goes on with a fresh key.
TEST_F(Secrets, ADamagedKeyIsSetAsideWithItsFile) {
  auto baks = [&](std::string_view prefix) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    return out;
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"five bytes", [](const fs::path& k) { std::ofstream(k, std::ios::trunc) << "short"; }},
      {"33 bytes", [](const fs::path& k) { std::ofstream(k, std::ios::trunc) << std::string(33, 'k'); }},
      {"empty", [](const fs::path& k) { std::ofstream(k, std::ios::trunc); }},
      {"a folder", [](const fs::path& k) { fs::remove(k), fs::create_directory(k); }},
      {"a link", [](const fs::path& k) { fs::remove(k), fs::create_symlink("/dev/zero", k); }},
  };
  for (auto& c : cases) {
    fs::remove_all(dir());
    set("a", "one");
    const std::string old_file = slurp(file());
    c.damage(key_file());
    EXPECT_EQ(get("a"), std::nullopt) << c.what;
    // Reading and clearing never set anything aside.
    ASSERT_TRUE(secrets::clear_key_in(dir(), "missing")) << c.what;
    EXPECT_TRUE(baks("api-keys.key.bak-").empty()) << c.what;

    set("b", "two");
    EXPECT_EQ(get("b"), "two") << c.what;
    EXPECT_EQ(get("a"), std::nullopt) << c.what;
    EXPECT_EQ(stored()["keys"].size(), 1u) << c.what;
    auto key_baks = baks("api-keys.key.bak-");
    auto file_baks = baks("api-keys.json.bak-");
    ASSERT_EQ(key_baks.size(), 1u) << c.what;
    ASSERT_EQ(file_baks.size(), 1u) << c.what;
    EXPECT_EQ(key_baks[0].filename().string().substr(std::string("api-keys.key").size()),
              file_baks[0].filename().string().substr(std::string("api-keys.json").size()));
    EXPECT_EQ(slurp(file_baks[0]), old_file) << c.what;
    EXPECT_EQ(fs::file_size(key_file()), 32u) << c.what;
    EXPECT_EQ(mode(key_file()), 0600u) << c.what;
    // The fresh key stays: a second write sets nothing further aside.
    set("c", "three");
    EXPECT_EQ(baks("api-keys.key.bak-").size(), 1u) << c.what;
    EXPECT_EQ(get("b"), "two") << c.what;
  }
}

// Saves of one name that race each other: each read-back is its own value.
TEST_F(Secrets, AStoreAndItsReadBackAreOneStep) {
  set("p", "start");
  std::atomic<int> wrong{0};
  std::vector<std::jthread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string value = "key-" + std::to_string(t) + "-" + std::to_string(i);
        auto back = secrets::set_key_and_read_back_in(dir(), "p", value);
        if (!back || *back != value) ++wrong;
      }
    });
  writers.clear();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Secrets, FileModesAndTheTemporaryFile) {
  fs::create_directories(dir());
  // A stale temporary file left wider open by an earlier run.
  std::ofstream(dir() / "api-keys.json.partial") << "stale";
  ::chmod((dir() / "api-keys.json.partial").c_str(), 0666);
  std::ofstream(file()) << R"({"keys":{}})";
  ::chmod(file().c_str(), 0644);
  set("a", "one");
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_FALSE(fs::exists(dir() / "api-keys.json.partial"));
  // Nothing stored under the name: clearing does not touch the file.
  auto before = fs::last_write_time(file());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(secrets::clear_key_in(dir(), "missing"));
  EXPECT_EQ(fs::last_write_time(file()), before);
  set("b", "two");
  ASSERT_TRUE(secrets::clear_key_in(dir(), "a"));
  EXPECT_EQ(get("a"), std::nullopt);
  EXPECT_EQ(get("b"), "two");
  EXPECT_EQ(mode(file()), 0600u);
}

TEST_F(Secrets, AnUnreadableFileIsKeptBeforeTheNextWrite) {
  fs::create_directories(dir());
  struct Case {
    std::string text;
  } damaged[] = {{"not json"}, {R"({"keys":{"a":5}})"}, {R"({"keys":{},"keys":{}})"}};
  for (auto& c : damaged) {
    for (auto& e : fs::directory_iterator(dir())) fs::remove_all(e.path());
    std::ofstream(file()) << c.text;
    EXPECT_EQ(get("a"), std::nullopt) << c.text;
    ASSERT_TRUE(secrets::clear_key_in(dir(), "a"));
    EXPECT_EQ(slurp(file()), c.text);  // nothing written
    set("b", "two");
    std::vector<fs::path> baks;
    for (auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().starts_with("api-keys.json.bak-")) baks.push_back(e.path());
    ASSERT_EQ(baks.size(), 1u) << c.text;
    EXPECT_EQ(slurp(baks[0]), c.text);
    EXPECT_EQ(mode(baks[0]), 0600u);
    EXPECT_EQ(stored()["keys"].size(), 1u);
  }
  // Other top-level members are read past and dropped at the next write.
  std::ofstream(file(), std::ios::trunc) << R"({"extra":1,"keys":{}})";
  set("c", "three");
  EXPECT_FALSE(stored().contains("extra"));
  EXPECT_EQ(get("c"), "three");
  // A folder in the file's place is an error, and nothing is written.
  fs::remove(file());
  fs::create_directory(file());
  auto r = secrets::get_key_in(dir(), "c");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("read secrets: ")) << r.error();
  EXPECT_FALSE(secrets::set_key_in(dir(), "c", "x"));
}
