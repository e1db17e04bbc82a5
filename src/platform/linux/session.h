#pragma once
// The desktop session the shell starts in. On a Wayland session GTK would
// draw through Wayland itself, where a window cannot place itself, stay above
// the others or grab global shortcuts; through XWayland (the X11 backend) it
// can. A GDK_BACKEND the user set is kept.
#include <optional>
#include <string>

namespace vantle::shell {

// The GDK_BACKEND to set before GTK starts ("x11" first, Wayland only when
// no X server answers); nullopt leaves GTK's own choice.
std::optional<std::string> session_backends(const char* wayland_display, const char* gdk_backend);

// Called once GTK has opened its display: says in the log how a Wayland
// session is being served.
void log_session_backend();

}  // namespace vantle::shell
