#include "app/shared/session_lifecycle.h"

#include "app/shared/settings.h"
#include "session/session.h"

int start_session(Session& session) {
  settings_load(session);
  return 1;
}

bool shutdown_session(Session& session) { return end_session(session, SettingsOnClose::kSave); }

bool end_session(Session& session, SettingsOnClose settings) {
  const bool worker_ended = session.Close();
  // Saved after the wait in either case, as the close handling has it.
  if (settings == SettingsOnClose::kSave) settings_save(session);
  return worker_ended;
}
