// Wires the hardware probes' bodies.
#include "lib/commands/bodies.hpp"
#include "modules/hardware/hardware.hpp"

namespace korvale_lib::commands {

void install_hardware(BodyTable& t) {
  namespace hw = korvale::hardware;
  t.set<cmd::hardware_info>(static_cast<korvale::Result<hw::HardwareInfo> (*)()>(&hw::hardware_info));
  t.set<cmd::system_memory>(static_cast<korvale::Result<hw::SystemMemory> (*)()>(&hw::system_memory));
}

}  // namespace korvale_lib::commands
