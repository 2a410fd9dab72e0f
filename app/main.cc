// SPDX-License-Identifier: Apache-2.0
// The desktop application. It runs as its user, without privilege, and
// reaches the helper only through the client program.
#include <adwaita.h>
#include <glob.h>
#include <locale.h>
#include <stdlib.h>

#include <string>

#include "app/gobject_ptr.h"
#include "app/i18n.h"
#include "app/orvane_window.h"

namespace {

orvane::app::WindowSettings settings;

// Without a GPU render node, GL on this machine can only be Mesa's software
// rasterizer: GDK's probe for it (made even for the cairo renderer, to pick
// the X visual) loads Mesa and LLVM, about 250 ms of CPU per start measured
// on a machine without a GPU, and then the CPU draws every frame anyway.
// GTK's cairo renderer draws the same widgets without it. A renderer the
// user chose is kept, and a machine with a render node keeps GTK's choice.
void chooseRenderer() {
  if (getenv("GSK_RENDERER") != nullptr) return;
  glob_t nodes;
  const bool gpu = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &nodes) == 0;
  globfree(&nodes);
  if (gpu) return;
  setenv("GSK_RENDERER", "cairo", 1);
  const char* debug = getenv("GDK_DEBUG");
  const std::string flags =
      debug != nullptr && *debug != '\0' ? std::string(debug) + ",gl-disable" : "gl-disable";
  setenv("GDK_DEBUG", flags.c_str(), 1);
}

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
  chooseRenderer();
  // The first listing runs while GTK starts; the window shows it when it
  // is made, or as soon as it comes.
  orvane::app::startFirstListing(settings);

  g_set_application_name(_("Orvane"));
  gtk_window_set_default_icon_name(ORVANE_APPLICATION_IDENTIFIER);
  orvane::app::GObjectPtr<AdwApplication> application(
      adw_application_new(ORVANE_APPLICATION_IDENTIFIER, G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(application.get(), "activate", G_CALLBACK(activate), nullptr);
  return g_application_run(G_APPLICATION(application.get()), argc, argv);
}
