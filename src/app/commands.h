#pragma once
// The commands whose whole body lives in the core.
namespace vantle::app {

class Dispatcher;

void register_core_commands(Dispatcher& d);

}  // namespace vantle::app
