#pragma once
// The commands whose whole body lives in the core.
#include "host/module.h"

namespace vantle::app {

class StateCommands;

// get_status asks `mods` for their keys of the status record.
void register_core_commands(StateCommands& d, const host::ModuleList& mods);
// The same with the program's modules.
void register_core_commands(StateCommands& d);

}  // namespace vantle::app
