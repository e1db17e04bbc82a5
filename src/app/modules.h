#pragma once
// The subsystems the program is built with, as modules in start order.
#include "host/module.h"

namespace vantle::app {

// Made once, on first use, over the app's host; they live until the process ends.
host::ModuleList& modules();

// Quitting: each module made so far stops its threads and writes what it
// still holds, last started first.
void stop_modules();

}  // namespace vantle::app
