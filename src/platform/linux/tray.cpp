/*
 * Shows the tray icon and its menu through an app indicator. set_menu copies the items and passes
 * them to the UI loop, where set_menu_ui builds a fresh GTK menu and swaps it in; a click reads
 * the id stored on its menu item and hands it to the callback last set with on_item.
 */
#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/backend.h"

namespace vantle::shell {

void AyatanaTray::set_menu(const std::vector<platform::TrayItem>& items) {
  ui_.run_on_ui([this, items] { set_menu_ui(items); });
}

void AyatanaTray::set_menu_ui(const std::vector<platform::TrayItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
    // The menu item owns this copy of the id and frees it when destroyed, so the click handler
    // does not depend on the items vector.
    g_object_set_data_full(G_OBJECT(mi), "vantle-item", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self_p) {
                       auto* self = static_cast<AyatanaTray*>(self_p);
                       // The shared pointer is copied under the lock and called after it, so the
                       // callback may call on_item itself, and a replaced function lives until its
                       // call returns.
                       std::shared_ptr<std::function<void(const std::string&)>> cb;
                       {
                         std::lock_guard lk(self->mu_);
                         cb = self->item_cb_;
                       }
                       auto* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "vantle-item"));
                       if (cb && *cb && id) (*cb)(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  auto* ind = static_cast<AppIndicator*>(indicator_);
  // Created with the first menu; later calls keep the indicator and replace just the menu.
  if (!ind) {
    ind = app_indicator_new(id_.c_str(), "application-x-executable",
                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(ind, tooltip_.c_str());
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = ind;
  }
  // The indicator keeps its own reference to the menu; the old one goes with it.
  app_indicator_set_menu(ind, GTK_MENU(menu));
}

void AyatanaTray::on_item(std::function<void(const std::string&)> cb) {
  std::lock_guard lk(mu_);
  item_cb_ = std::make_shared<std::function<void(const std::string&)>>(std::move(cb));
}

void AyatanaTray::on_activate(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  activate_cb_ = std::move(cb);
}

}  // namespace vantle::shell
