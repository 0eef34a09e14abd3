// Permission checks, requests, the platform input and the pane opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "framework/app.hpp"
#include "framework/transport.hpp"
#include "modules/ui/permissions/permissions.hpp"
#include "platform/opener.hpp"
#include "platform/permissions.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace pp = platform::permissions;

namespace {

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override { pp::reset(); }
  void TearDown() override {
    pp::reset();
    platform::opener::set_opener("");
  }
  testsupport::TempHome home_;
};

}  // namespace

TEST_F(Permissions, StatusWithAllGrantedAndWithEachDenied) {
  EXPECT_EQ(permissions::permissions_status().to_json().dump(),
            R"({"microphone":true,"screen_recording":true,"accessibility":true,"post_event":true})");
  const std::string keys[] = {"microphone", "screen_recording", "accessibility", "post_event"};
  for (const auto& key : keys) {
    pp::reset();
    pp::set_granted(*pp::from_name(key), false);
    Json expected = permissions::PermissionsStatus{true, true, true, true}.to_json();
    expected[key] = false;
    EXPECT_EQ(permissions::permissions_status().to_json(), expected) << key;
  }
  pp::reset();
  pp::set_granted(pp::Permission::Microphone, false);
  EXPECT_FALSE(permissions::check_microphone_authorized());
}

TEST_F(Permissions, RequestsAnswerTheStateAtCallTimeAndThePlatformInputChangesIt) {
  auto app = fw::Builder().build({});
  ASSERT_TRUE(app) << app.error();
  permissions::register_platform_inputs(app->handle());
  auto deny = fw::transport::deliver_platform_input(app->handle(), "permissions",
                                                    Json{{"accessibility", false}, {"post_event", false}});
  ASSERT_TRUE(deny) << deny.error();
  EXPECT_EQ((*deny)["accessibility"], false);
  EXPECT_FALSE(permissions::request_accessibility_access());
  EXPECT_FALSE(permissions::request_post_event_access());
  EXPECT_TRUE(permissions::request_screen_recording_access());
  permissions::request_microphone_access();
  EXPECT_EQ(pp::request_count(pp::Permission::Microphone), 1);

  // A bad input changes nothing.
  auto bad = fw::transport::deliver_platform_input(app->handle(), "permissions",
                                                   Json{{"accessibility", true}, {"camera", true}});
  EXPECT_EQ(bad, Result<Json>(fail("permissions input: unknown permission camera")));
  EXPECT_FALSE(permissions::check_accessibility_trusted());
  EXPECT_FALSE(fw::transport::deliver_platform_input(app->handle(), "permissions", Json{{"microphone", 1}}));
  EXPECT_TRUE(permissions::check_microphone_authorized());
}

TEST_F(Permissions, OpenerErrorTexts) {
  auto script = [&](const std::string& name, const std::string& body) {
    auto p = home_.root() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p.string();
  };
  platform::opener::set_opener(script("ok", "[ \"$1\" = 'x-apple.systempreferences:com.apple.preference.security?"
                                       "Privacy_Microphone' ] || exit 9"));
  EXPECT_TRUE(permissions::open_microphone_settings());
  platform::opener::set_opener(script("failing", "exit 1"));
  EXPECT_EQ(permissions::open_accessibility_settings(), Result<void>(fail("open exited with exit status: 1")));
  platform::opener::set_opener((home_.root() / "missing").string());
  EXPECT_EQ(permissions::open_screen_recording_settings(),
            Result<void>(fail("open: No such file or directory")));
}
