#pragma once
// The Linux desktop shell: GTK 3 main loop, the bar window with its WebKitGTK
// view, X11 shortcuts, the tray, single instance and the other platform
// backends (the contract is platform/shell.h).
#include "platform/shell.h"
