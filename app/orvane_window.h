// SPDX-License-Identifier: Apache-2.0
// The application's window: the ports as a boxed list of expandable rows,
// each with its facts and its actions; toasts for results; a status page
// when the helper cannot be reached. Only binds the model (port_rows.h,
// client_request.h, client_outcome.h, address_entry.h) to libadwaita.
#pragma once

#include <adwaita.h>

#include <string>

namespace orvane::app {

struct WindowSettings {
  std::string clientProgram;          // orvanectl
  std::string applicationIdentifier;  // names the start-up units
};

// Opens the window on `application`. The window keeps what it needs until
// it is closed.
// Starts the listing the first window shows, before GTK is set up.
void startFirstListing(const WindowSettings& settings);

void openWindow(AdwApplication* application, const WindowSettings& settings);

}  // namespace orvane::app
