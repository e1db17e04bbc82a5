// Outside GTK nothing absorbs X errors on the clipboard's connection (a
// requestor window that vanished): ignore them as GDK does for other displays.
#include <X11/Xlib.h>

namespace vantle::test {

void quiet_x_errors() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

}  // namespace vantle::test
