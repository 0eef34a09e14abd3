// Wires the hardware probes' bodies.
#include "lib/commands/bodies.hpp"
#include "modules/models/hardware/hardware.hpp"

namespace korvale_lib::commands {

void install_hardware(BodyTable& t) {
  namespace hw = korvale::hardware;
  t.set<cmd::hardware_info>(&hw::hardware_info);
  t.set<cmd::system_memory>(&hw::system_memory);
}

}  // namespace korvale_lib::commands
