// SPDX-License-Identifier: Apache-2.0
#include "app/client_process.h"

#include <gio/gio.h>

#include <memory>

#include "app/gobject_ptr.h"

namespace orvane::app {
namespace {

struct Pending {
  GObjectPtr<GSubprocess> process;
  ClientDone done;
};

std::string bytesText(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data, size);
}

void finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* rawError = nullptr;
  const bool read =
      g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, &err, &rawError);
  GBytesPtr output(out);
  GBytesPtr errors(err);
  GErrorPtr error(rawError);
  if (!read) {
    pending->done(classifyRun(-1, {}, error ? error->message : "cannot read the client's output"));
    return;
  }
  GSubprocess* process = pending->process.get();
  const int status =
      g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  pending->done(classifyRun(status, bytesText(output.get()), bytesText(errors.get())));
}

}  // namespace

void runClientAsync(const std::vector<std::string>& argv, ClientDone done) {
  std::vector<const gchar*> raw;
  raw.reserve(argv.size() + 1);
  for (const std::string& a : argv) raw.push_back(a.c_str());
  raw.push_back(nullptr);
  GError* rawError = nullptr;
  GSubprocess* process =
      g_subprocess_newv(raw.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
                        &rawError);
  GErrorPtr error(rawError);
  if (process == nullptr) {
    ClientOutcome outcome;
    outcome.kind = OutcomeKind::notInstalled;
    outcome.text = error ? error->message : "cannot start " + argv.front();
    // Called from the loop, as a finished run would be.
    auto* later = new std::pair<ClientDone, ClientOutcome>(std::move(done), std::move(outcome));
    g_idle_add_once(
        [](gpointer data) {
          std::unique_ptr<std::pair<ClientDone, ClientOutcome>> call(
              static_cast<std::pair<ClientDone, ClientOutcome>*>(data));
          call->first(std::move(call->second));
        },
        later);
    return;
  }
  auto* pending = new Pending{GObjectPtr<GSubprocess>(process), std::move(done)};
  g_subprocess_communicate_async(process, nullptr, nullptr, finished, pending);
}

}  // namespace orvane::app
