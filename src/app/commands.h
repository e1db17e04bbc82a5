#pragma once
// The commands whose whole body lives in the core.
namespace vantle::app {

class StateCommands;

void register_core_commands(StateCommands& d);

}  // namespace vantle::app
