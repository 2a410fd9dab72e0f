// SPDX-License-Identifier: Apache-2.0
#include "app/orvane_window.h"

#include <glib-unix.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/address_entry.h"
#include "app/client_process.h"
#include "app/client_request.h"
#include "app/i18n.h"
#include "app/link_events.h"
#include "app/port_rows.h"
#include "app/startup_policy.h"
#include "client/kernel_names.h"
#include "client/vendor_registry.h"

namespace orvane::app {
namespace {

struct Window;

// One button of a port's row and what it asks for.
struct ActionBinding {
  Window* window;
  std::string device;
  ActionKind kind;
};

// A port's row. What it holds inside (actions, entries, facts) is made when
// the row is first opened: a closed row is measured and laid out with all it
// holds, and most rows are never opened.
struct PortWidgets {
  Window* window = nullptr;
  std::string device;
  AdwExpanderRow* row = nullptr;
  bool built = false;
  GtkSpinner* spinner = nullptr;
  AdwActionRow* kernel = nullptr;
  AdwActionRow* vendor = nullptr;
  AdwActionRow* hardware = nullptr;
  AdwActionRow* current = nullptr;
  AdwActionRow* link = nullptr;
  AdwActionRow* ipv4 = nullptr;
  AdwActionRow* route = nullptr;
  AdwActionRow* lastChangeRow = nullptr;
  AdwEntryRow* label = nullptr;
  AdwEntryRow* address = nullptr;
  GtkWidget* apply = nullptr;
  GtkLabel* reason = nullptr;
  std::vector<GtkWidget*> buttons;
  std::vector<std::unique_ptr<ActionBinding>> bindings;
  std::string lastChangeText;  // shown once the row is built
  bool running = false;
  gint64 clickedAt = 0;  // of the change running, for ORVANE_TIMING
  PortRow shown;         // what the row shows now
};

struct Window {
  WindowSettings settings;
  AdwApplicationWindow* window = nullptr;
  AdwWindowTitle* title = nullptr;
  AdwToastOverlay* toasts = nullptr;
  GtkStack* stack = nullptr;
  AdwStatusPage* status = nullptr;
  AdwPreferencesGroup* ports = nullptr;
  AdwPreferencesGroup* startup = nullptr;
  std::vector<GtkWidget*> startupRows;
  std::vector<std::unique_ptr<PortWidgets>> rows;
  std::set<std::string> stableAddresses;  // asked for by this window
  std::map<std::string, std::string> vendors;
  std::set<std::string> vendorsLookedUp;
  std::optional<LinkEvents> links;
  guint linkWatch = 0;
  guint refreshTimer = 0;
  bool listing = false;
  bool listAgain = false;
  bool listedOnce = false;
  // A change's reply is shown at once; a listing begun before it may hold
  // the old address, so its rows are not shown (another listing follows).
  unsigned changesShown = 0;
  unsigned changesShownWhenListingBegan = 0;
  gint64 openedAt = 0;
};

// The first listing, begun before GTK is set up (startFirstListing).
struct FirstListing {
  bool running = false;
  std::optional<ClientOutcome> outcome;  // come before a window was made
  std::weak_ptr<Window> waiting;         // the window it goes to
  gint64 startedAt = 0;                  // for ORVANE_TIMING
};

FirstListing& firstListing() {
  static FirstListing first;
  return first;
}

// For measuring (docs/performance.md): with ORVANE_TIMING set, the window
// says on standard error when the list is first filled and how long a change
// took from the click to its verified row.
bool timing() {
  static const bool on = g_getenv("ORVANE_TIMING") != nullptr;
  return on;
}

// Callbacks of runs still going hold this weakly: a window closed meanwhile
// is not touched.
using WindowRef = std::weak_ptr<Window>;

void refresh(const std::shared_ptr<Window>& w);
std::shared_ptr<Window> strong(Window* w);
void updateRow(PortWidgets& p, const PortRow& port);

void setAccessibleLabel(GtkWidget* widget, const std::string& text) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.c_str(), -1);
}

void toast(Window& w, const std::string& text) {
  AdwToast* t = adw_toast_new(text.c_str());
  // A toast's own title is cut off with an ellipsis where the window is
  // narrow, and at 360 px that took the verdict ("now …, verified") away:
  // this one wraps instead.
  GtkWidget* title = gtk_label_new(text.c_str());
  gtk_label_set_wrap(GTK_LABEL(title), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(title), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_label_set_max_width_chars(GTK_LABEL(title), 32);
  gtk_widget_add_css_class(title, "heading");
  adw_toast_set_custom_title(t, title);
  adw_toast_set_timeout(t, 8);
  adw_toast_overlay_add_toast(w.toasts, t);
}

// A fact row: title, and the value as its subtitle.
AdwActionRow* factRow(AdwExpanderRow* parent, const char* title) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  gtk_widget_add_css_class(row, "property");
  adw_expander_row_add_row(parent, row);
  return ADW_ACTION_ROW(row);
}

void setFact(AdwActionRow* row, const std::string& value) {
  adw_action_row_set_subtitle(row, value.empty() ? "—" : value.c_str());
}

// ---------------------------------------------------------------------------
// Pages.

struct PageText {
  const char* icon;
  std::string title;
  std::string description;
};

PageText pageFor(const ClientOutcome& outcome, const WindowSettings& settings) {
  switch (outcome.kind) {
    case OutcomeKind::notInstalled:
      return {"dialog-warning-symbolic", _("The Helper Is Not Installed"),
              std::string(_("Install the orvane package, which brings the helper and its client "
                            "program.")) +
                  "\n\n" + settings.clientProgram + ": " + outcome.text};
    case OutcomeKind::noHelper:
      return {"network-offline-symbolic", _("The Helper Is Not Running"),
              std::string(_("Start its socket with “sudo systemctl start ")) +
                  settings.applicationIdentifier + ".helper.socket”.\n\n" + outcome.text};
    case OutcomeKind::notAdmitted:
      return {"action-unavailable-symbolic", _("Not Admitted"),
              std::string(_("The helper refused this copy of the client program. Reinstall the "
                            "orvane package, which installs it signed and set-group-ID.")) +
                  "\n\n" + outcome.text};
    case OutcomeKind::untrustedHelper:
      return {"security-low-symbolic", _("Untrusted Helper"),
              std::string(_("The process answering for the helper is not the signed helper. "
                            "Nothing was sent to it.")) +
                  "\n\n" + outcome.text};
    case OutcomeKind::busy:
      return {"content-loading-symbolic", _("The Helper Is Busy"),
              _("Another request is being served. Try again in a moment.")};
    default:
      return {"dialog-error-symbolic", _("The Ports Cannot Be Shown"), outcome.text};
  }
}

void showPage(Window& w, const ClientOutcome& outcome) {
  const PageText page = pageFor(outcome, w.settings);
  adw_status_page_set_icon_name(w.status, page.icon);
  adw_status_page_set_title(w.status, page.title.c_str());
  adw_status_page_set_description(w.status, page.description.c_str());
  gtk_stack_set_visible_child_name(w.stack, "status");
  adw_window_title_set_subtitle(w.title, "");
}

// ---------------------------------------------------------------------------
// A port's row.

// A change usually ends within a few tens of milliseconds. A spinner shown
// for so short a time only flickers, and its animation redraws the window
// every frame while the client, the helper and the tools need the
// processor: measured, it made a change's verified row come 10 ms later on
// these machines. So the buttons go insensitive at once, and the spinner
// comes only for a change that lasts.
constexpr guint kSpinnerDelayMs = 300;

gboolean showSpinnerIfStillRunning(gpointer data) {
  auto* spinner = static_cast<GtkSpinner*>(data);
  if (g_object_get_data(G_OBJECT(spinner), "orvane-running") != nullptr) {
    gtk_widget_set_visible(GTK_WIDGET(spinner), TRUE);
    gtk_spinner_set_spinning(spinner, TRUE);
  }
  // The reference kept a spinner whose row went meanwhile alive until now.
  g_object_unref(spinner);
  return G_SOURCE_REMOVE;
}

void setRunning(PortWidgets& p, bool running) {
  p.running = running;
  g_object_set_data(G_OBJECT(p.spinner), "orvane-running", GINT_TO_POINTER(running ? 1 : 0));
  if (running) {
    g_timeout_add(kSpinnerDelayMs, showSpinnerIfStillRunning, g_object_ref(p.spinner));
  } else {
    gtk_widget_set_visible(GTK_WIDGET(p.spinner), FALSE);
    gtk_spinner_set_spinning(p.spinner, FALSE);
  }
  for (GtkWidget* b : p.buttons) gtk_widget_set_sensitive(b, !running);
  if (!p.built) return;
  if (!running) {
    const TypedAddress typed = checkTypedAddress(gtk_editable_get_text(GTK_EDITABLE(p.address)));
    gtk_widget_set_sensitive(p.apply, typed.valid);
  } else {
    gtk_widget_set_sensitive(p.apply, FALSE);
  }
}

void setLastChange(PortWidgets& p, const std::string& text) {
  p.lastChangeText = text;
  if (p.built) setFact(p.lastChangeRow, text);
}

PortWidgets* findRow(Window& w, const std::string& device) {
  for (auto& p : w.rows) {
    if (p->device == device) return p.get();
  }
  return nullptr;
}

void changeFinished(const WindowRef& ref, const std::string& device, ActionKind kind,
                    ClientOutcome outcome) {
  std::shared_ptr<Window> w = ref.lock();
  if (!w) return;
  PortWidgets* p = findRow(*w, device);
  if (p != nullptr) setRunning(*p, false);
  // The result stays in the row after its toast has gone.
  auto remember = [&](const std::string& text) {
    toast(*w, text);
    if (p != nullptr) setLastChange(*p, text);
  };
  switch (outcome.kind) {
    case OutcomeKind::data:
    case OutcomeKind::notVerified: {
      Result<MACResult> result = readChangeResult(outcome.output);
      if (!result) {
        remember(device + ": " + _("the helper's answer could not be read"));
        break;
      }
      if (kind == ActionKind::stable && result.value().verified) {
        w->stableAddresses.insert(result.value().actual);
      }
      // The reply is the helper's read-back of the interface: the row shows
      // it now, and the listing that follows fills in the rest.
      if (p != nullptr) {
        PortRow row = p->shown;
        if (applyChangeResult(row, result.value(), w->stableAddresses)) {
          updateRow(*p, row);
          ++w->changesShown;
          if (timing() && result.value().verified) {
            g_printerr("orvane: %s: click to verified row: %.1f ms\n", device.c_str(),
                       (g_get_monotonic_time() - p->clickedAt) / 1000.0);
          }
        }
      }
      // What the network sees after the change (NetworkManager's
      // reconnection), as the client says it, stays in the row.
      toast(*w, changeSummary(result.value()));
      if (p != nullptr) {
        setLastChange(
            *p, changeSummary(result.value()) + (outcome.text.empty() ? "" : "\n" + outcome.text));
      }
      break;
    }
    case OutcomeKind::refused:
    case OutcomeKind::communication:
      // The helper's own words, with the device they are about.
      remember(device + ": " + outcome.text);
      break;
    default:
      showPage(*w, outcome);
      return;
  }
  refresh(w);
}

void runAction(Window& w, const Action& action) {
  PortWidgets* p = findRow(w, action.device);
  if (p == nullptr || p->running) return;
  Result<std::vector<std::string>> argv = actionArguments(w.settings.clientProgram, action);
  if (!argv) {
    toast(w, action.device + ": " + argv.error().reason);
    return;
  }
  setRunning(*p, true);
  p->clickedAt = g_get_monotonic_time();
  WindowRef ref = strong(&w);
  const std::string device = action.device;
  const ActionKind kind = action.kind;
  runClientAsync(argv.value(), [ref, device, kind](ClientOutcome outcome) {
    changeFinished(ref, device, kind, std::move(outcome));
  });
}

void onActionClicked(GtkButton*, gpointer data) {
  auto* binding = static_cast<ActionBinding*>(data);
  Window& w = *binding->window;
  PortWidgets* p = findRow(w, binding->device);
  if (p == nullptr) return;
  Action action{binding->kind, binding->device, "", ""};
  if (binding->kind == ActionKind::stable) {
    action.label = gtk_editable_get_text(GTK_EDITABLE(p->label));
  } else if (binding->kind == ActionKind::setTyped) {
    const TypedAddress typed = checkTypedAddress(gtk_editable_get_text(GTK_EDITABLE(p->address)));
    if (!typed.valid) return;
    action.address = typed.canonical;
  }
  runAction(w, action);
}

void onAddressChanged(GtkEditable* editable, gpointer data) {
  auto* p = static_cast<PortWidgets*>(data);
  const TypedAddress typed = checkTypedAddress(gtk_editable_get_text(editable));
  gtk_widget_set_sensitive(p->apply, typed.valid && !p->running);
  gtk_label_set_text(p->reason, typed.valid ? _("Ready to apply") : typed.reason.c_str());
  if (typed.valid) {
    gtk_widget_remove_css_class(GTK_WIDGET(p->address), "error");
  } else if (*gtk_editable_get_text(editable) != '\0') {
    gtk_widget_add_css_class(GTK_WIDGET(p->address), "error");
  } else {
    gtk_widget_remove_css_class(GTK_WIDGET(p->address), "error");
  }
  gtk_accessible_update_property(GTK_ACCESSIBLE(p->apply), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 gtk_label_get_text(p->reason), -1);
}

GtkWidget* actionButton(Window& w, PortWidgets& p, ActionKind kind, const char* label,
                        const std::string& accessible) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  setAccessibleLabel(button, accessible);
  auto binding = std::make_unique<ActionBinding>(ActionBinding{&w, p.device, kind});
  g_signal_connect(button, "clicked", G_CALLBACK(onActionClicked), binding.get());
  p.bindings.push_back(std::move(binding));
  p.buttons.push_back(button);
  return button;
}

// A row titled `title` whose suffix is an action button.
void actionRow(Window& w, PortWidgets& p, const char* title, const char* subtitle, ActionKind kind,
               const char* label, const std::string& accessible) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
  GtkWidget* button = actionButton(w, p, kind, label, accessible);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), button);
  adw_expander_row_add_row(p.row, row);
}

void lookUpVendors(Window& w);

// What an opened row holds: the actions first, what they did next, then
// the port's facts.
void buildDetails(Window& w, PortWidgets* p) {
  p->built = true;
  const std::string& d = p->device;
  actionRow(w, *p, _("Random address"), _("A new locally administered address"),
            ActionKind::randomize, _("Randomize"), std::string(_("Randomize")) + " " + d);
  actionRow(w, *p, _("Random, keeping the vendor"),
            _("The hardware address’s vendor part, then random bytes"),
            ActionKind::randomizeKeepingVendor, _("Randomize"),
            std::string(_("Randomize keeping the vendor")) + " " + d);
  actionRow(w, *p, _("Hardware address"), _("The address the port came with"), ActionKind::reset,
            _("Reset"), std::string(_("Reset")) + " " + d);

  p->label = ADW_ENTRY_ROW(adw_entry_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(p->label), _("Stable address label"));
  setAccessibleLabel(GTK_WIDGET(p->label), std::string(_("Stable address label")) + " " + d);
  adw_entry_row_add_suffix(p->label, actionButton(w, *p, ActionKind::stable, _("Stable"),
                                                  std::string(_("Stable address")) + " " + d));
  adw_expander_row_add_row(p->row, GTK_WIDGET(p->label));

  p->address = ADW_ENTRY_ROW(adw_entry_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(p->address), _("Address to set"));
  setAccessibleLabel(GTK_WIDGET(p->address), std::string(_("Address to set")) + " " + d);
  p->apply = actionButton(w, *p, ActionKind::setTyped, _("Apply"),
                          std::string(_("Apply address")) + " " + d);
  gtk_widget_add_css_class(p->apply, "suggested-action");
  adw_entry_row_add_suffix(p->address, p->apply);
  adw_expander_row_add_row(p->row, GTK_WIDGET(p->address));
  g_signal_connect(p->address, "changed", G_CALLBACK(onAddressChanged), p);
  g_signal_connect_swapped(p->address, "entry-activated", G_CALLBACK(gtk_widget_activate),
                           p->apply);

  GtkWidget* reasonRow = adw_action_row_new();
  p->reason = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_wrap(p->reason, TRUE);
  gtk_label_set_xalign(p->reason, 0);
  gtk_widget_set_hexpand(GTK_WIDGET(p->reason), TRUE);
  gtk_widget_set_margin_top(GTK_WIDGET(p->reason), 6);
  gtk_widget_set_margin_bottom(GTK_WIDGET(p->reason), 6);
  gtk_widget_add_css_class(GTK_WIDGET(p->reason), "dim-label");
  adw_action_row_add_prefix(ADW_ACTION_ROW(reasonRow), GTK_WIDGET(p->reason));
  adw_expander_row_add_row(p->row, reasonRow);
  onAddressChanged(GTK_EDITABLE(p->address), p);

  p->lastChangeRow = factRow(p->row, _("Last change"));
  setFact(p->lastChangeRow,
          p->lastChangeText.empty() ? _("none since the window opened") : p->lastChangeText);
  p->kernel = factRow(p->row, _("Kernel name"));
  p->vendor = factRow(p->row, _("Vendor"));
  p->hardware = factRow(p->row, _("Hardware address"));
  p->current = factRow(p->row, _("Address in use"));
  p->link = factRow(p->row, _("Link"));
  p->ipv4 = factRow(p->row, _("IPv4 address"));
  p->route = factRow(p->row, _("Default route"));

  lookUpVendors(w);
  updateRow(*p, p->shown);
  setRunning(*p, p->running);
}

void onExpanded(GObject* row, GParamSpec*, gpointer data) {
  auto* p = static_cast<PortWidgets*>(data);
  if (!p->built && adw_expander_row_get_expanded(ADW_EXPANDER_ROW(row))) {
    buildDetails(*p->window, p);
  }
}

// A closed row: its icon, its title, its address in its subtitle and a
// spinner for a change running.
std::unique_ptr<PortWidgets> makeRow(Window& w, const PortRow& port) {
  auto p = std::make_unique<PortWidgets>();
  p->window = &w;
  p->device = port.device;
  p->row = ADW_EXPANDER_ROW(adw_expander_row_new());
  GtkWidget* icon = gtk_image_new_from_icon_name(port.wifi ? "network-wireless-symbolic"
                                                           : "network-wired-symbolic");
  gtk_accessible_update_property(GTK_ACCESSIBLE(icon), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 port.wifi ? _("Wi-Fi") : _("Ethernet"), -1);
  adw_expander_row_add_prefix(p->row, icon);
  p->spinner = GTK_SPINNER(gtk_spinner_new());
  gtk_widget_set_visible(GTK_WIDGET(p->spinner), FALSE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(p->spinner), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Changing the address"), -1);
  adw_expander_row_add_action(p->row, GTK_WIDGET(p->spinner));
  g_signal_connect(p->row, "notify::expanded", G_CALLBACK(onExpanded), p.get());
  return p;
}

void updateRow(PortWidgets& p, const PortRow& port) {
  p.shown = port;
  const std::string title = port.name + " (" + port.device + ")";
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(p.row), title.c_str());
  const std::string inUse = port.currentMAC + " (" + addressKindText(port.addressKind) + ")";
  const std::string link = port.connected ? _("connected") : _("not connected");
  const std::string subtitle = inUse + " · " + link;
  adw_expander_row_set_subtitle(p.row, subtitle.c_str());
  if (!p.built) return;
  setFact(p.kernel, port.kernelName.empty() ? port.device : port.kernelName);
  setFact(p.vendor, port.vendor);
  setFact(p.hardware, port.hardwareMAC);
  setFact(p.current, inUse);
  setFact(p.link, link);
  setFact(p.ipv4, port.ipv4.value_or(""));
  setFact(p.route, port.defaultRoute ? _("yes") : _("no"));
}

// ---------------------------------------------------------------------------
// The list.

// The vendor is shown inside an opened row, so the registries are read
// when a row is first opened (not at start), once for every hardware address
// listed and not yet looked up: hardware addresses do not change, so a
// refresh reads nothing.
void lookUpVendors(Window& w) {
  std::vector<std::string> missing;
  for (const auto& p : w.rows) {
    if (w.vendorsLookedUp.insert(p->shown.hardwareMAC).second) {
      missing.push_back(p->shown.hardwareMAC);
    }
  }
  if (missing.empty()) return;
  for (auto& [address, vendor] : client::vendorNames(missing)) w.vendors[address] = vendor;
  for (const auto& p : w.rows) {
    std::vector<PortRow> shown{p->shown};
    addVendors(shown, w.vendors);
    p->shown.vendor = shown.front().vendor;
    if (p->built) setFact(p->vendor, p->shown.vendor);
  }
}

void showRows(Window& w, std::vector<PortRow> rows) {
  std::vector<std::string> devices;
  for (const PortRow& row : rows) devices.push_back(row.device);
  addKernelNames(rows, client::kernelNames(devices));
  addVendors(rows, w.vendors);

  bool same = rows.size() == w.rows.size();
  for (std::size_t i = 0; same && i < rows.size(); ++i) same = w.rows[i]->device == devices[i];
  if (!same) {
    for (auto& p : w.rows) adw_preferences_group_remove(w.ports, GTK_WIDGET(p->row));
    w.rows.clear();
    for (const PortRow& row : rows) {
      w.rows.push_back(makeRow(w, row));
      adw_preferences_group_add(w.ports, GTK_WIDGET(w.rows.back()->row));
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) updateRow(*w.rows[i], rows[i]);

  if (rows.empty()) {
    adw_status_page_set_icon_name(w.status, "network-wired-disconnected-symbolic");
    adw_status_page_set_title(w.status, _("No Ports"));
    adw_status_page_set_description(
        w.status, _("The helper lists no Ethernet or Wi-Fi interface on this computer."));
    gtk_stack_set_visible_child_name(w.stack, "status");
  } else {
    gtk_stack_set_visible_child_name(w.stack, "list");
  }
  const std::string count =
      rows.size() == 1 ? std::string(_("1 port")) : std::to_string(rows.size()) + " " + _("ports");
  adw_window_title_set_subtitle(w.title, count.c_str());
}

void quitAfterNextFrame(Window& w);
void readStartup(const std::shared_ptr<Window>& w);

void listFinished(const WindowRef& ref, ClientOutcome outcome) {
  std::shared_ptr<Window> w = ref.lock();
  if (!w) return;
  w->listing = false;
  if (outcome.kind == OutcomeKind::data && w->changesShownWhenListingBegan != w->changesShown) {
    w->listAgain = true;  // older than a change already shown
  } else if (outcome.kind == OutcomeKind::data) {
    Result<std::vector<PortRow>> rows = readPortRows(outcome.output, w->stableAddresses);
    if (rows) {
      showRows(*w, std::move(rows.value()));
    } else {
      outcome.kind = OutcomeKind::communication;
      outcome.text = std::string(_("The helper's answer could not be read")) + " (" +
                     rows.error().reason + ")";
      showPage(*w, outcome);
    }
  } else if (needsPage(outcome.kind) || w->rows.empty()) {
    showPage(*w, outcome);
  } else {
    toast(*w, outcome.text);
  }
  if (!w->listedOnce) {
    w->listedOnce = true;
    if (timing()) {
      // From the first listing's start, which is the process's first step.
      const gint64 since = firstListing().startedAt != 0 ? firstListing().startedAt : w->openedAt;
      g_printerr("orvane: list filled %.1f ms after the start\n",
                 (g_get_monotonic_time() - since) / 1000.0);
    }
    // For measuring the start: ends the application once the frame that
    // shows the first listing is drawn (docs/performance.md).
    if (g_getenv("ORVANE_QUIT_WHEN_LISTED") != nullptr) quitAfterNextFrame(*w);
    // The start-up units are asked about once the ports are shown, so that
    // systemctl does not compete with the first frame.
    readStartup(w);
  }
  if (w->listAgain) {
    w->listAgain = false;
    refresh(w);
  }
}

void quitAfterNextFrame(Window& w) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(w.window));
  GApplication* application = G_APPLICATION(gtk_window_get_application(GTK_WINDOW(w.window)));
  if (clock == nullptr) {  // not mapped yet: its first frame will be the one
    g_signal_connect(w.window, "map", G_CALLBACK(+[](GtkWidget* window, gpointer app) {
                       g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint",
                                        G_CALLBACK(+[](GdkFrameClock*, gpointer app) {
                                          g_application_quit(G_APPLICATION(app));
                                        }),
                                        app);
                     }),
                     application);
    return;
  }
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer app) {
                     g_application_quit(G_APPLICATION(app));
                   }),
                   application);
  gtk_widget_queue_draw(GTK_WIDGET(w.window));
}

void refresh(const std::shared_ptr<Window>& w) {
  if (w->listing) {
    w->listAgain = true;
    return;
  }
  w->listing = true;
  w->changesShownWhenListingBegan = w->changesShown;
  WindowRef ref = w;
  runClientAsync(listArguments(w->settings.clientProgram),
                 [ref](ClientOutcome outcome) { listFinished(ref, std::move(outcome)); });
}

// ---------------------------------------------------------------------------
// The start-up run.

void startupFinished(const WindowRef& ref, const ClientOutcome& outcome) {
  std::shared_ptr<Window> w = ref.lock();
  if (!w) return;
  for (GtkWidget* row : w->startupRows) adw_preferences_group_remove(w->startup, row);
  w->startupRows.clear();
  std::vector<StartupUnit> units;
  if (outcome.kind == OutcomeKind::data) units = readStartupUnits(outcome.output);
  if (units.empty()) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), _("Unknown"));
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row),
                                _("systemd could not be asked about the start-up units"));
    adw_preferences_group_add(w->startup, row);
    w->startupRows.push_back(row);
    return;
  }
  for (const StartupUnit& unit : units) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), unit.beforeNetwork
                                                                ? _("Before the network starts")
                                                                : _("When the network is up"));
    std::string state;
    if (unit.state.empty()) {
      state = _("not installed");
    } else if (unit.enabled()) {
      state = std::string(_("enabled, policy")) + " " + unit.policy +
              (unit.allPorts ? std::string(", ") + _("every port") : "");
    } else {
      state = unit.state;
    }
    const std::string subtitle = state + "\n" + toggleCommand(unit) + "\n" + policyCommand(unit);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
    adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(row), 0);
    adw_preferences_group_add(w->startup, row);
    w->startupRows.push_back(row);
  }
}

void readStartup(const std::shared_ptr<Window>& w) {
  WindowRef ref = w;
  runClientAsync(startupQueryArguments(startupUnitNames(w->settings.applicationIdentifier)),
                 [ref](ClientOutcome outcome) { startupFinished(ref, outcome); });
}

// ---------------------------------------------------------------------------
// Link events: a burst of them (a change sends several) becomes one listing.

gboolean onLinkEvent(gint, GIOCondition, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->links->drain() && w->refreshTimer == 0) {
    w->refreshTimer = g_timeout_add(
        150,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Window*>(data);
          w->refreshTimer = 0;
          if (std::shared_ptr<Window> s = strong(w)) refresh(s);
          return G_SOURCE_REMOVE;
        },
        w);
  }
  return G_SOURCE_CONTINUE;
}

// ---------------------------------------------------------------------------
// The window's frame.

std::map<Window*, std::shared_ptr<Window>>& openWindows() {
  static std::map<Window*, std::shared_ptr<Window>> windows;
  return windows;
}

std::shared_ptr<Window> strong(Window* w) {
  auto found = openWindows().find(w);
  return found != openWindows().end() ? found->second : nullptr;
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->linkWatch != 0) g_source_remove(w->linkWatch);
  if (w->refreshTimer != 0) g_source_remove(w->refreshTimer);
  openWindows().erase(w);
}

void onRefresh(GtkWidget*, gpointer data) {
  if (std::shared_ptr<Window> w = strong(static_cast<Window*>(data))) {
    refresh(w);
    readStartup(w);
  }
}

}  // namespace

void openWindow(AdwApplication* application, const WindowSettings& settings) {
  auto w = std::make_shared<Window>();
  w->settings = settings;
  w->openedAt = g_get_monotonic_time();
  openWindows()[w.get()] = w;

  w->window = ADW_APPLICATION_WINDOW(adw_application_window_new(GTK_APPLICATION(application)));
  gtk_window_set_title(GTK_WINDOW(w->window), _("Orvane"));
  gtk_window_set_default_size(GTK_WINDOW(w->window), 640, 720);
  gtk_widget_set_size_request(GTK_WIDGET(w->window), 360, 294);
  g_signal_connect(w->window, "destroy", G_CALLBACK(onDestroy), w.get());

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* header = adw_header_bar_new();
  w->title = ADW_WINDOW_TITLE(adw_window_title_new(_("Orvane"), ""));
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), GTK_WIDGET(w->title));
  GtkWidget* refreshButton = gtk_button_new_from_icon_name("view-refresh-symbolic");
  gtk_widget_set_tooltip_text(refreshButton, _("Refresh"));
  setAccessibleLabel(refreshButton, _("Refresh"));
  g_signal_connect(refreshButton, "clicked", G_CALLBACK(onRefresh), w.get());
  adw_header_bar_pack_start(ADW_HEADER_BAR(header), refreshButton);
  gtk_box_append(GTK_BOX(box), header);

  w->toasts = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
  gtk_widget_set_vexpand(GTK_WIDGET(w->toasts), TRUE);
  w->stack = GTK_STACK(gtk_stack_new());
  adw_toast_overlay_set_child(w->toasts, GTK_WIDGET(w->stack));
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(w->toasts));

  GtkWidget* loading = gtk_spinner_new();
  gtk_spinner_set_spinning(GTK_SPINNER(loading), TRUE);
  gtk_widget_set_size_request(loading, 32, 32);
  gtk_widget_set_halign(loading, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(loading, GTK_ALIGN_CENTER);
  setAccessibleLabel(loading, _("Listing the ports"));
  gtk_stack_add_named(w->stack, loading, "loading");

  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  GtkWidget* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 720);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 24);
  gtk_widget_set_margin_top(content, 24);
  // Room below the last group for a toast: any row can be scrolled out
  // from under one, and the last row is not hidden while it shows.
  gtk_widget_set_margin_bottom(content, 96);
  gtk_widget_set_margin_start(content, 12);
  gtk_widget_set_margin_end(content, 12);
  w->ports = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  adw_preferences_group_set_title(w->ports, _("Ports"));
  adw_preferences_group_set_description(
      w->ports, _("Each change is read back from the interface and verified."));
  w->startup = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  adw_preferences_group_set_title(w->startup, _("Start-up Run"));
  adw_preferences_group_set_description(
      w->startup, _("Changes addresses at every start. An administrator turns it on or off."));
  gtk_box_append(GTK_BOX(content), GTK_WIDGET(w->ports));
  gtk_box_append(GTK_BOX(content), GTK_WIDGET(w->startup));
  adw_clamp_set_child(ADW_CLAMP(clamp), content);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), clamp);
  gtk_stack_add_named(w->stack, scrolled, "list");

  w->status = ADW_STATUS_PAGE(adw_status_page_new());
  GtkWidget* retry = gtk_button_new_with_label(_("Try Again"));
  gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(retry, "pill");
  gtk_widget_add_css_class(retry, "suggested-action");
  g_signal_connect(retry, "clicked", G_CALLBACK(onRefresh), w.get());
  adw_status_page_set_child(w->status, retry);
  gtk_stack_add_named(w->stack, GTK_WIDGET(w->status), "status");
  gtk_stack_set_visible_child_name(w->stack, "loading");

  adw_application_window_set_content(w->window, box);

  Result<LinkEvents> links = LinkEvents::open();
  if (links) {
    w->links.emplace(std::move(links.value()));
    w->linkWatch = g_unix_fd_add(w->links->fd(), G_IO_IN, onLinkEvent, w.get());
  } else {
    g_warning("link events are not followed: %s", links.error().reason.c_str());
  }

  // The first listing, begun before GTK was set up: shown before the first
  // frame when it has come already.
  FirstListing& first = firstListing();
  if (first.outcome) {
    ClientOutcome outcome = std::move(*first.outcome);
    first.outcome.reset();
    w->listing = true;
    listFinished(w, std::move(outcome));
  } else if (first.running && first.waiting.expired()) {
    w->listing = true;
    first.waiting = w;
  } else {
    refresh(w);
  }
  gtk_window_present(GTK_WINDOW(w->window));
}

void startFirstListing(const WindowSettings& settings) {
  FirstListing& first = firstListing();
  first.running = true;
  first.startedAt = g_get_monotonic_time();
  runClientAsync(listArguments(settings.clientProgram), [](ClientOutcome outcome) {
    FirstListing& first = firstListing();
    first.running = false;
    if (std::shared_ptr<Window> w = first.waiting.lock()) {
      first.waiting.reset();
      listFinished(w, std::move(outcome));
    } else {
      first.outcome = std::move(outcome);
    }
  });
}

}  // namespace orvane::app
