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
#pragma once

#include <string_view>

extern "C" {
// Called by the stand-ins' binder: opens `soname` if it is not open yet,
// looks up `name`, stores the function's address in `slot` and returns it.
void* orvane_lazy_library_resolve(void** slot, const char* name, const char* soname);
}

namespace orvane::loader {

// Whether this process has opened `soname` through a stand-in: for tests and
// for measuring what a start loads.
bool lazyLibraryOpened(std::string_view soname);

}  // namespace orvane::loader
