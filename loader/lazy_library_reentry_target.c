// SPDX-License-Identifier: Apache-2.0
/* A library for lazy_library_test whose constructor makes a first call of
   another library's function, as a constructor (or a signal handler) that
   calls through a stand-in would. */
void* orvane_lazy_library_resolve(void** slot, const char* name, const char* soname);

static void* slot;

__attribute__((constructor)) static void callBackIntoTheLoader(void) {
  orvane_lazy_library_resolve(&slot, "lazyTargetSquare", "liborvane_lazy_test_target.so");
}

long lazyReentryTwice(long x) { return 2 * x; }
