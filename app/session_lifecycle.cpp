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

bool shutdown_session() {
  UpgradeContext* ctx = get_context();
  if (ctx->thread_state.load() != Idle) cancel_requested = 1;
  // A worker is never killed: it ends on the cancel or outlives the wait.
  const bool worker_ended = wait_for_worker(kCloseWaitMs);
  settings_save();
  // The context stays while a worker may still be using it.
  if (worker_ended) destroy_context();
  return worker_ended;
}
