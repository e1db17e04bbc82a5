#pragma once
// A subsystem may include util, the platform seam, the host and other subsystems.
#include "config/config.h"
#include "host/module.h"
#include "util/json.h"
