// SPDX-License-Identifier: Apache-2.0
// The window's translatable texts: every string a person reads goes through
// _() (or N_() where it is kept untranslated until shown), in the "orvane"
// text domain, so xgettext finds them and a catalogue translates them.
#pragma once

#include <libintl.h>

#define ORVANE_TEXT_DOMAIN "orvane"
#define _(text) dgettext(ORVANE_TEXT_DOMAIN, text)
#define N_(text) text
