// The board commands as the front end reaches them: the real program over
// its IPC socket.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "util/base64.hpp"

#include "scene_reference.hpp"
#include "support/korvale_process.hpp"
#include "support/realistic_scene.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {

class BoardSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    proc_ = spawn(korvale_bin());
    read_until(proc_.err, "ready");
    auto c = connect_when_ready();
    ASSERT_TRUE(c);
    client_.emplace(std::move(*c));
  }
  void TearDown() override { stop(); }
  void stop() {
    client_.reset();
    ::kill(proc_.pid, SIGTERM);
    EXPECT_EQ(wait_exit(proc_.pid), 0);
    ::close(proc_.err);
    ::close(proc_.out);
  }
  // The program again, in the same home.
  void restart() {
    stop();
    SetUp();
  }

  // The reply to one command: {ok} or {error}.
  Json call(const std::string& command, Json args = Json::object()) {
    const int id = ++next_id_;
    EXPECT_TRUE(client_->send({{"id", id}, {"command", command}, {"args", std::move(args)}, {"window", "main"}}));
    auto reply = client_->next_matching("id", id);
    EXPECT_TRUE(reply) << command;
    return reply ? *reply : Json();
  }

  TempHome home_;
  Proc proc_;
  std::optional<SocketClient> client_;
  int next_id_ = 0;
};

}  // namespace

TEST_F(BoardSocket, CreateSaveLoadAndHistory) {
  Json created = call("board_create", {{"title", "  Sprint  "}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  EXPECT_EQ(created["ok"]["title"], "Sprint");
  EXPECT_EQ(created["ok"]["version"], 1);

  const std::string scene =
      R"({"type":"excalidraw","elements":[{"id":"a","type":"rectangle"},{"id":"b","isDeleted":true}]})";
  Json saved = call("board_save", {{"id", id}, {"sceneJson", scene}, {"elementCount", 1}});
  EXPECT_EQ(saved["ok"], 2) << saved.dump();

  Json loaded = call("board_load", {{"id", id}});
  EXPECT_EQ(loaded["ok"], R"({"elements":[{"id":"a","type":"rectangle"}],"type":"excalidraw"})") << loaded.dump();

  Json list = call("board_history_list", {{"id", id}});
  ASSERT_TRUE(list["ok"].is_array()) << list.dump();
  ASSERT_EQ(list["ok"].size(), 1u);
  EXPECT_EQ(list["ok"][0]["name"], "v1");
  EXPECT_EQ(list["ok"][0]["kind"], "auto");
  EXPECT_EQ(list["ok"][0]["version"], 1);
  EXPECT_EQ(list["ok"][0]["element_count"], 0);

  Json rows = call("board_list");
  ASSERT_EQ(rows["ok"].size(), 1u);
  EXPECT_EQ(rows["ok"][0]["version"], 2);
  EXPECT_EQ(rows["ok"][0]["element_count"], 1);

  EXPECT_EQ(call("board_load", {{"id", "../x"}})["error"], R"(rejected board id: "../x")");
  EXPECT_EQ(call("board_save", {{"id", id}, {"sceneJson", "{}"}, {"elementCount", 0}, {"origin", "robot"}})["error"]
                .get<std::string>()
                .find("unknown variant `robot`") != std::string::npos,
            true);
}

// A board folder that is a link to a folder outside the store: deleting and
// purging it never writes or removes anything there.
TEST_F(BoardSocket, DeletingALinkedBoardFolderLeavesItsTargetAlone) {
  namespace fs = std::filesystem;
  const std::string id = call("board_create", {{"title", "Linked"}})["ok"]["id"];
  const fs::path boards = home_.root() / "Documents" / "korvale" / "boards";
  const fs::path outside = home_.root() / "outside" / id;
  ASSERT_TRUE(fs::is_directory(boards / id));
  fs::create_directories(outside.parent_path());
  fs::rename(boards / id, outside);
  fs::create_directory_symlink(outside, boards / id);
  std::vector<std::string> before;
  for (auto& e : fs::directory_iterator(outside)) before.push_back(e.path().filename());
  std::sort(before.begin(), before.end());

  EXPECT_TRUE(call("board_delete", {{"id", id}})["ok"].is_null());
  EXPECT_TRUE(fs::is_symlink(boards / ".trash" / id));
  EXPECT_TRUE(call("board_trash_purge", {{"id", id}})["ok"].is_null());
  EXPECT_FALSE(fs::exists(fs::symlink_status(boards / ".trash" / id)));
  std::vector<std::string> after;
  for (auto& e : fs::directory_iterator(outside)) after.push_back(e.path().filename());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

TEST_F(BoardSocket, TrashRoundTripAndAnExport) {
  const std::string id = call("board_create", {{"title", "Gone"}})["ok"]["id"];
  EXPECT_TRUE(call("board_delete", {{"id", id}})["ok"].is_null());
  Json trash = call("board_trash_list");
  ASSERT_EQ(trash["ok"].size(), 1u) << trash.dump();
  EXPECT_EQ(trash["ok"][0]["id"], id);
  EXPECT_EQ(trash["ok"][0]["title"], "Gone");
  EXPECT_GT(trash["ok"][0]["deleted_at"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(call("board_list")["ok"].empty());
  EXPECT_TRUE(call("board_trash_restore", {{"id", id}})["ok"].is_null());
  EXPECT_TRUE(call("board_trash_list")["ok"].empty());
  EXPECT_EQ(call("board_list")["ok"][0]["id"], id);
  EXPECT_EQ(call("board_trash_restore", {{"id", id}})["error"], "that board is no longer in the trash");

  Json written = call("board_export_write", {{"fileName", "  Sprint plan  "}, {"extension", "png"}, {"dataBase64", "iVBORw0KGgo="}});
  const auto expected = home_.root() / "Documents" / "korvale" / "board-exports" / "Sprint plan.png";
  EXPECT_EQ(written["ok"], expected.string()) << written.dump();
  std::ifstream in(expected, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\x89PNG\r\n\x1a\n", 8));
}

// Scenes far longer than one read of the socket, with escapes and non-ASCII
// text: stored byte for byte as sent, re-encoded as the JSON library writes
// the scene without them when elements are deleted, and recognised as unchanged when only other members
// differ.
TEST_F(BoardSocket, LargeScenesAreStoredAsSent) {
  const std::string id = call("board_create", {{"title", "Large"}})["ok"]["id"];
  auto scene_of = [](bool with_deleted, const std::string& background) {
    std::string s = R"({"type":"excalidraw","elements":[)";
    for (int i = 0; s.size() < 300000; ++i) {
      if (i) s += ',';
      s += R"({"id":"e)" + std::to_string(i) + R"(","x":)" + std::to_string(i % 97) + R"(.5,"text":"Étape \")" +
           std::to_string(i) + R"(\"\n✓ \u00e9","isDeleted":)" + (with_deleted && i % 50 == 7 ? "true" : "false") +
           R"(,"points":[[0,0],[1.25,-3]]})";
    }
    return s + R"(],  "appState" : {"viewBackgroundColor":")" + background + R"("},"files":{}})";
  };

  const std::string plain = scene_of(false, "#ffffff");
  EXPECT_EQ(call("board_save", {{"id", id}, {"sceneJson", plain}, {"elementCount", 6000}})["ok"], 2);
  EXPECT_EQ(call("board_load", {{"id", id}})["ok"], plain);

  // Only the view changed: nothing is written, the version stays.
  EXPECT_EQ(call("board_save", {{"id", id}, {"sceneJson", scene_of(false, "#000000")}, {"elementCount", 6000}})["ok"], 2);
  EXPECT_EQ(call("board_load", {{"id", id}})["ok"], plain);

  const std::string with_deleted = scene_of(true, "#ffffff");
  EXPECT_EQ(call("board_save", {{"id", id}, {"sceneJson", with_deleted}, {"elementCount", 5900}, {"origin", "agent"}})["ok"],
            3);
  const Json stored = call("board_load", {{"id", id}})["ok"];
  EXPECT_TRUE(stored == library_compaction(with_deleted));
  EXPECT_LT(stored.get<std::string>().size(), with_deleted.size());
}

// A scene with deleted elements loads back as the sorted compact
// re-encoding the JSON library writes; a scene whose "isDeleted" is only the
// string "true" loads back as sent.
TEST_F(BoardSocket, DeletedElementsLoadBackReencodedAndStringFlagsAsSent) {
  const std::string id = call("board_create", {{"title", "Editor"}})["ok"]["id"];
  std::uint32_t count = 0;
  const std::string scene = realistic_scene(400'000, 'a', &count, 20, 7);
  const std::string pretty = Json::parse(scene).dump(2);
  EXPECT_EQ(call("board_save", {{"id", id}, {"sceneJson", pretty}, {"elementCount", count}})["ok"], 2);
  const Json stored = call("board_load", {{"id", id}})["ok"];
  ASSERT_TRUE(stored.is_string());
  EXPECT_TRUE(stored == library_compaction(pretty)) << stored.get<std::string>().substr(0, 200);

  const std::string flag_as_text = R"({"type":"excalidraw", "elements":[{"id":"c","isDeleted":"true"}]})";
  EXPECT_EQ(call("board_save", {{"id", id}, {"sceneJson", flag_as_text}, {"elementCount", 1}})["ok"], 3);
  EXPECT_EQ(call("board_load", {{"id", id}})["ok"], flag_as_text);
}

// The program keeps what it stored for the next save's comparison; a scene
// replaced by another program in between is what the next save compares with
// and keeps as the checkpoint.
TEST_F(BoardSocket, ASaveSeesTheSceneAnotherProgramWroteSinceTheLastSave) {
  namespace fs = std::filesystem;
  const std::string id = call("board_create", {{"title", "Shared"}})["ok"]["id"];
  const fs::path dir = home_.root() / "Documents" / "korvale" / "boards" / id;
  const std::string ours = R"({"type":"excalidraw","elements":[{"id":"a","x":1}]})";
  const std::string theirs = R"({"type":"excalidraw","elements":[{"id":"a","x":2}]})";
  auto save = [&](const std::string& scene, const char* origin) {
    return call("board_save", {{"id", id}, {"sceneJson", scene}, {"elementCount", 1}, {"origin", origin}});
  };
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(save(ours, "local")["ok"], 2);
  {
    std::ofstream(dir / "board.json.other", std::ios::binary) << theirs;
    fs::rename(dir / "board.json.other", dir / "board.json");
  }
  // The same elements as our last save, but not as the file now holds.
  EXPECT_EQ(save(ours, "agent")["ok"], 3);
  EXPECT_EQ(slurp(dir / "history" / "v2.json"), theirs);
  EXPECT_EQ(slurp(dir / "board.json"), ours);
  // Now unchanged: nothing written.
  EXPECT_EQ(save(ours, "agent")["ok"], 3);
  EXPECT_EQ(call("board_load", {{"id", id}})["ok"], ours);
}

// A board far past what one socket line used to carry: a 40 MB scene with
// pasted screenshots is saved, loaded back byte for byte, exported (as a
// longer base64 line still) and found again after a restart. A line longer
// than the cap is answered with the cap's error and its connection closes;
// other connections go on.
TEST_F(BoardSocket, FortyMegabyteScenesRoundTripAndLinesPastTheCapAreRefused) {
  const std::string id = call("board_create", {{"title", "Screenshots"}})["ok"]["id"];
  std::string scene = R"({"type":"excalidraw","version":2,"elements":[)";
  for (int i = 0; i < 2000; ++i)
    scene += (i ? "," : "") + std::string(R"({"id":"e)") + std::to_string(i) + R"(","type":")" +
             (i % 40 ? "rectangle" : "image") + R"(","x":)" + std::to_string(i) + R"(.25,"text":"Étape \")" +
             std::to_string(i) + R"(\"","isDeleted":false})";
  scene += R"(],"files":{)";
  std::mt19937 rng(7);
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int f = 0; f < 8; ++f) {
    scene += (f ? "," : "") + std::string(R"("f)") + std::to_string(f) + R"(":{"mimeType":"image/png","dataURL":")" +
             "data:image/png;base64,";
    for (int k = 0; k < 5'000'000; ++k) scene.push_back(kB64[rng() % 64]);
    scene += R"(","created":1700000000000})";
  }
  scene += "}}";
  ASSERT_GT(scene.size(), 40'000'000u);

  EXPECT_EQ(call("board_save", {{"id", id}, {"sceneJson", scene}, {"elementCount", 2000}})["ok"], 2);
  EXPECT_TRUE(call("board_load", {{"id", id}})["ok"] == scene);
  const std::string data = util::base64_encode(std::span(reinterpret_cast<const uint8_t*>(scene.data()), scene.size()));
  Json written = call("board_export_write", {{"fileName", "Screenshots"}, {"extension", "excalidraw"}, {"dataBase64", data}});
  ASSERT_TRUE(written.contains("ok")) << written.dump().substr(0, 300);
  {
    std::ifstream in(written["ok"].get<std::string>(), std::ios::binary);
    const std::string exported((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(exported == scene);
  }

  restart();
  EXPECT_TRUE(call("board_load", {{"id", id}})["ok"] == scene);
  EXPECT_EQ(call("board_list")["ok"][0]["version"], 2);

  // 600 MiB sent in pieces of 1 MiB; the program answers once the cap is
  // passed and closes, so the sender stops early.
  auto path = fw::transport::socket_path();
  ASSERT_TRUE(path);
  auto fd = fw::transport::connect(*path);
  ASSERT_TRUE(fd);
  std::jthread sender([fd = *fd] {
    std::string piece = R"({"id":7,"command":"board_load","args":{"id":")";
    piece.resize(1u << 20, 'x');
    for (std::size_t sent = 0; sent < (std::size_t{600} << 20);) {
      ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // closed by the program
      sent += static_cast<std::size_t>(n);
      piece.assign(piece.size(), 'x');
    }
  });
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{*fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 60000), 0) << "no answer to the long line";
    ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "{\"id\":null,\"error\":\"message too long\"}\n");
  ::shutdown(*fd, SHUT_RDWR);
  sender.join();
  ::close(*fd);
  // The program still serves its other connection.
  EXPECT_EQ(call("board_list")["ok"][0]["id"], id);
}
