#include "loader/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct OpenLibrary {
  std::string soname;
  void* handle;
};

// Libraries are opened once and never closed: the slots keep pointing into
// them.
std::mutex& openLock() {
  static std::mutex lock;
  return lock;
}

std::vector<OpenLibrary>& openLibraries() {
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

// The handle of `soname` if it is open, else null. Requires openLock().
void* openedHandle(std::string_view soname) {
  for (const OpenLibrary& library : openLibraries()) {
    if (library.soname == soname) return library.handle;
  }
  return nullptr;
}

void* handleOf(const char* soname) {
  std::lock_guard<std::mutex> guard(openLock());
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
  void* handle = handleOf(soname);
  void* function = dlsym(handle, name);
  if (function == nullptr) fail("find a function of", soname, name);
  // The stand-in reads the slot with a plain load; x86-64 keeps an aligned
  // eight-byte store whole, and a caller that still sees the old value only
  // comes here again.
  std::atomic_ref<void*>(*slot).store(function, std::memory_order_release);
  return function;
}

namespace orvane::loader {

bool lazyLibraryOpened(std::string_view soname) {
  std::lock_guard<std::mutex> guard(openLock());
  return openedHandle(soname) != nullptr;
}

}  // namespace orvane::loader
