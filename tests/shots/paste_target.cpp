// A plain X client for the paste tests: a focused window that, on Ctrl+V,
// reads the clipboard text and writes it to the file named by argv[1].
// Prints "ready <window id>" once it has the focus.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

// Exits with 2 without a file name and 3 without a display; otherwise it runs until it is ended
// from outside.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, 0, 0xffffff);
  // Xlib reads 32-bit property data as an array of C long, so the pid must be stored in a long
  // even where that is 64 bits wide.
  long pid = long(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(d, w, KeyPressMask | ExposureMask | StructureNotifyMask | PropertyChangeMask);
  XMapRaised(d, w);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
       prop = XInternAtom(d, "PASTED", False);
  bool ready = false;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    // X refuses to focus a window that is not yet viewable, so this waits for the mapping. The
    // sync and the flush then make sure the focus request is processed and the line is out before
    // anyone relies on it.
    if (ev.type == MapNotify && !ready) {
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
      XSync(d, False);
      std::printf("ready %lu\n", w);
      std::fflush(stdout);
      ready = true;
    } else if (ev.type == KeyPress) {
      KeySym ks = XLookupKeysym(&ev.xkey, 0);
      // This only asks for the text; the clipboard owner's answer arrives later as a
      // SelectionNotify event.
      if (ks == XK_v && (ev.xkey.state & ControlMask))
        XConvertSelection(d, clipboard, utf8, prop, w, ev.xkey.time);
    } else if (ev.type == SelectionNotify && ev.xselection.property != None) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, w, prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &n, &after,
                         &data);
      std::string text(reinterpret_cast<char*>(data), n);
      if (data) XFree(data);
      // Written under another name and then renamed, so a test polling for the file never reads
      // half of it.
      std::string tmp = std::string(argv[1]) + ".part";
      std::ofstream(tmp, std::ios::binary) << text;
      std::rename(tmp.c_str(), argv[1]);
    }
  }
}
