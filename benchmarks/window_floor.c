/* SPDX-License-Identifier: Apache-2.0 */
/* The floor for the window's start (benchmarks/window_bench.sh): a bare
 * libadwaita window with a header bar, ended once its first frame is drawn. */
#include <adwaita.h>

static void onPainted(GdkFrameClock* clock, gpointer application) {
  (void)clock;
  g_application_quit(G_APPLICATION(application));
}

static void onMap(GtkWidget* window, gpointer application) {
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(onPainted),
                   application);
}

static void onActivate(GtkApplication* application, gpointer data) {
  (void)data;
  GtkWidget* window = adw_application_window_new(application);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 720);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), adw_header_bar_new());
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), box);
  g_signal_connect(window, "map", G_CALLBACK(onMap), application);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  AdwApplication* application =
      adw_application_new("com.orvane.WindowFloor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(onActivate), NULL);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}
