// Remote hosting's command bodies in the command table.
#include "lib/commands/bodies.hpp"
#include "modules/remote/signalling/api.hpp"
#include "modules/remote/commands.hpp"
#include "modules/remote/signalling/consent.hpp"
#include "modules/remote/power.hpp"
#include "modules/remote/status.hpp"
#include "modules/remote/peer/virtual_display.hpp"

namespace korvale_lib::commands {

namespace {
korvale::Result<korvale::Json> remote_status_get() { return korvale::remote::status::snapshot().to_json(); }
korvale::Result<bool> virtual_screen_available() { return korvale::remote::virtual_display::virtual_screen_available(); }
korvale::Result<korvale::Json> virtual_screen_list() { return korvale::remote::virtual_display::virtual_screen_list(); }
}  // namespace

void install_remote(BodyTable& t) {
  t.set<cmd::remote_status_get>(&remote_status_get);
  t.set<cmd::remote_set_lid_sleep>(&korvale::remote::power::remote_set_lid_sleep);
  t.set<cmd::remote_qr_get>(&korvale::remote::consent::remote_qr_get);
  t.set<cmd::remote_consent_decide>(&korvale::remote::consent::remote_consent_decide);
  t.set<cmd::remote_connect_now>(&korvale::remote::consent::remote_connect_now);
  t.set<cmd::remote_set_enabled>(&korvale::remote::commands::remote_set_enabled);
  t.set<cmd::remote_stop>(&korvale::remote::commands::remote_stop);
  t.set<cmd::remote_display_set_paused>(&korvale::remote::commands::remote_display_set_paused);
  t.set<cmd::remote_devices_list>(&korvale::remote::api::remote_devices_list);
  t.set<cmd::remote_device_update>(&korvale::remote::api::remote_device_update);
  t.set<cmd::remote_device_remove>(&korvale::remote::api::remote_device_remove);
  t.set<cmd::remote_sessions_list>(&korvale::remote::api::remote_sessions_list);
  t.set<cmd::remote_sessions_clear>(&korvale::remote::api::remote_sessions_clear);
  t.set<cmd::remote_active_session>(&korvale::remote::api::remote_active_session);
  t.set<cmd::remote_session_end>(&korvale::remote::api::remote_session_end);
  t.set<cmd::remote_settings_apply>(&korvale::remote::api::remote_settings_apply);
  t.set<cmd::virtual_screen_available>(&virtual_screen_available);
  t.set<cmd::virtual_screen_list>(&virtual_screen_list);
  t.set<cmd::virtual_screen_add>(&korvale::remote::virtual_display::virtual_screen_add);
  t.set<cmd::virtual_screen_remove>(&korvale::remote::virtual_display::virtual_screen_remove);
}

}  // namespace korvale_lib::commands
