// Remote hosting's command bodies in the command table.
#include "lib/commands/bodies.hpp"
#include "modules/remote/power.hpp"
#include "modules/remote/status.hpp"

namespace korvale_lib::commands {

namespace {
korvale::Result<korvale::Json> remote_status_get() { return korvale::remote::status::snapshot().to_json(); }
}  // namespace

void install_remote(BodyTable& t) {
  t.set<cmd::remote_status_get>(&remote_status_get);
  t.set<cmd::remote_set_lid_sleep>(&korvale::remote::power::remote_set_lid_sleep);
}

}  // namespace korvale_lib::commands
