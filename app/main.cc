// SPDX-License-Identifier: Apache-2.0
// The desktop application. It runs as its user, without privilege, and
// reaches the helper only through the client program.
#include <adwaita.h>
#include <locale.h>
#include <stdlib.h>

#include <string>

#include "app/gobject_ptr.h"
#include "app/i18n.h"
#include "app/orvane_window.h"

namespace {

orvane::app::WindowSettings settings;

void activate(GtkApplication* application, gpointer) {
  GtkWindow* open = gtk_application_get_active_window(application);
  if (open != nullptr) {
    gtk_window_present(open);
    return;
  }
  orvane::app::openWindow(ADW_APPLICATION(application), settings);
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "");
  bindtextdomain(ORVANE_TEXT_DOMAIN, ORVANE_LOCALE_DIR);
  bind_textdomain_codeset(ORVANE_TEXT_DOMAIN, "UTF-8");

  // The client program is the installed one; a development build or a test
  // names another in ORVANE_CLIENT. The window holds no privilege, so this
  // lets a user run no more than they could run by hand.
  const char* client = getenv("ORVANE_CLIENT");
  settings.clientProgram = client != nullptr && *client != '\0' ? client : ORVANE_CLIENT_PROGRAM;
  settings.applicationIdentifier = ORVANE_APPLICATION_IDENTIFIER;

  g_set_application_name(_("Orvane"));
  gtk_window_set_default_icon_name(ORVANE_APPLICATION_IDENTIFIER);
  orvane::app::GObjectPtr<AdwApplication> application(
      adw_application_new(ORVANE_APPLICATION_IDENTIFIER, G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(application.get(), "activate", G_CALLBACK(activate), nullptr);
  return g_application_run(G_APPLICATION(application.get()), argc, argv);
}
