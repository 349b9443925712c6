#include "app/session_lifecycle.h"

#include "app/settings.h"
#include "protocol/protocol.h"
#include "session/context.h"
#include "session/worker.h"

int start_session() {
  get_context();
  settings_load();
  stb_set_log_callback(log_printf);
  return 1;
}

namespace {

// A burn is never cut short; its waits on the box are bounded by the
// protocol, and the worker ends soon after it.
void wait_while_burning() {
  while (get_context()->thread_state.load() == Burning) {
    if (wait_for_worker(kCloseWaitMs)) return;
  }
}

}  // namespace

bool shutdown_session() { return end_session(SettingsOnClose::kSave); }

bool end_session(SettingsOnClose settings) {
  UpgradeContext* ctx = get_context();
  if (ctx->thread_state.load() != Idle && !request_cancel()) wait_while_burning();
  // A worker is never killed: it ends on the cancel or outlives the wait.
  const bool worker_ended = wait_for_worker(kCloseWaitMs);
  if (settings == SettingsOnClose::kSave) settings_save();
  // The context stays while a worker may still be using it.
  if (worker_ended) destroy_context();
  return worker_ended;
}
