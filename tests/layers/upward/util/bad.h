#pragma once
// Deliberately wrong: util must not reach the app (the layer test proves it notices).
#include "app/app_state.h"
