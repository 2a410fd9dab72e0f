// SPDX-License-Identifier: Apache-2.0
// Shared libraries loaded at the first call of one of their functions, not
// when the program starts.
//
// A program links the stand-ins that loader/lazy-library-stubs writes for a
// library instead of the library itself (cmake/OrvaneLazyLibraries.cmake).
// Its start then maps and relocates nothing of the library: OrvaneHelper
// needs OpenSSL only at its first admission and ICU only for text that is
// not ASCII, and most orvanectl runs need neither. The first call of each
// function opens the library (once, with the same search rules as the
// loader at start, which ignores LD_LIBRARY_PATH in a set-group-ID program)
// and looks the function up; a library or function that is missing ends the
// process with status 127, as the loader does at start.
//
// A first call is not async-signal-safe: it takes a lock and calls dlopen
// and dlsym. A signal handler may call a function of such a library only
// once the program has called it outside the handler. A first call made
// while this thread is loading a library (from a library's constructor, or a
// signal handler that interrupted a first call) would wait on itself; it ends
// the process with status 127 instead.
#pragma once

extern "C" {
// Called by the stand-ins' binder: opens `soname` if it is not open yet,
// looks up `name`, stores the function's address in `slot` and returns it.
void* orvane_lazy_library_resolve(void** slot, const char* name, const char* soname);
}
