// SPDX-License-Identifier: Apache-2.0
// Small owning wrappers over GLib's C interface: one reference (or one
// allocation) with one owner, released exactly once, as UniqueFd holds a
// descriptor. Widgets owned by their parent need none.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace orvane::app {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace orvane::app
