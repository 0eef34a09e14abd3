// The hardware probes' command bodies.
#include "lib/commands/bodies.hpp"
#include "modules/hardware/hardware.hpp"

namespace korvale::hardware {

void install_commands(korvale_lib::commands::BodyTable& t) {
  using namespace korvale_lib::commands;
  t.set<cmd::hardware_info>(static_cast<Result<HardwareInfo> (*)()>(&hardware_info));
  t.set<cmd::system_memory>(static_cast<Result<SystemMemory> (*)()>(&system_memory));
}

}  // namespace korvale::hardware
