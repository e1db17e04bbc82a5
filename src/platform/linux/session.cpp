/*
 * Picks the GDK backend list for a Wayland session, and later logs which display GTK opened, read
 * back from GDK rather than assumed from that choice.
 */
#include "platform/linux/session.h"

#include <gdk/gdk.h>

#include "platform/linux/x11.h"
#include "util/log.h"

namespace vantle::shell {

std::optional<std::string> session_backends(const char* wayland_display, const char* gdk_backend) {
  // An empty variable counts as unset, here and in the next check.
  if (!wayland_display || !*wayland_display) return std::nullopt;
  if (gdk_backend && *gdk_backend) return std::nullopt;
  return "x11,wayland";
}

void log_session_backend() {
  GdkDisplay* d = gdk_display_get_default();
  if (d && GDK_IS_X11_DISPLAY(d))
    log_info(
        "сеанс Wayland: Vantle работает через XWayland (X11) — размещению панели, режиму поверх "
        "всех окон и глобальным сочетаниям клавиш нужен X11");
  else
    log_warn(
        "сеанс Wayland без XWayland: размещение панели, режим поверх всех окон и глобальные "
        "сочетания клавиш не работают");
}

}  // namespace vantle::shell
