// SPDX-License-Identifier: Apache-2.0
#include "loader/lazy_library.h"

#include "base/mutex.h"
#include "loader/loader_test_support.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct OpenLibrary {
  std::string soname;
  void* handle;
};

// Guards the list of open libraries. In the process's lock order (written in
// helper/service.h) it is the last: a first call may come under any other
// lock, and nothing of ours is taken while it is held. Constant-initialized,
// so a first call during another file's static initialization finds it ready.
constinit orvane::Mutex openLock;

// Set while this thread is inside orvane_lazy_library_resolve. A second
// entry on the same thread would wait for the lock the first one holds.
thread_local bool resolving = false;

// Libraries are opened once and never closed: the slots keep pointing into
// them.
std::vector<OpenLibrary>& openLibraries() REQUIRES(openLock) {
  static std::vector<OpenLibrary> libraries;
  return libraries;
}

[[noreturn]] void fail(const char* what, const char* soname, const char* detail) {
  // As the loader at start: a message and status 127, no unwinding.
  const char* parts[] = {"orvane: cannot ", what, " ", soname, ": ", detail, "\n"};
  for (const char* part : parts) {
    if (write(STDERR_FILENO, part, std::strlen(part)) < 0) break;
  }
  _exit(127);
}

// The handle of `soname` if it is open, else null.
void* openedHandle(std::string_view soname) REQUIRES(openLock) {
  for (const OpenLibrary& library : openLibraries()) {
    if (library.soname == soname) return library.handle;
  }
  return nullptr;
}

void* handleOf(const char* soname) EXCLUDES(openLock) {
  orvane::MutexLock held(openLock);
  if (void* handle = openedHandle(soname)) return handle;
  // Local: the library's symbols answer only lookups through this handle,
  // so they never take the place of anything the program defines.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    fail("load", soname, error != nullptr ? error : "unknown error");
  }
  openLibraries().push_back({soname, handle});
  return handle;
}

}  // namespace

extern "C" void* orvane_lazy_library_resolve(void** slot, const char* name, const char* soname) {
  if (resolving) fail("call a function of", soname, "while this thread loads a library");
  resolving = true;
  void* handle = handleOf(soname);
  void* function = dlsym(handle, name);
  if (function == nullptr) fail("find a function of", soname, name);
  // The stand-in reads the slot with a plain load; x86-64 keeps an aligned
  // eight-byte store whole, and a caller that still sees the old value only
  // comes here again.
  std::atomic_ref<void*>(*slot).store(function, std::memory_order_release);
  resolving = false;
  return function;
}

namespace orvane::loader::test {

bool lazyLibraryOpened(std::string_view soname) {
  orvane::MutexLock held(openLock);
  return openedHandle(soname) != nullptr;
}

}  // namespace orvane::loader::test
