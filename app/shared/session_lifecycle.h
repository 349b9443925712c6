#pragma once
// Start and end of a session, shared by both front ends.

class Session;

// Loads the settings into the session. Returns 1.
int start_session(Session& session);
// The wizard saves the line settings when it closes; the command line only
// reads the settings file, never writes it.
enum class SettingsOnClose { kSave, kLeave };

// Closes the session (cancels a running worker and waits up to 10000 ms, for
// as long as a burn lasts), then saves the settings as asked. Returns false
// when the worker did not end in time: the caller must then end the process
// (a worker is never killed) before the session is destroyed.
bool end_session(Session& session, SettingsOnClose settings);
// The wizard's close: end_session saving the settings.
bool shutdown_session(Session& session);
