#pragma once
// Start and end of a session, shared by both front ends.

// Creates the context, loads the settings, installs the protocol log callback.
int start_session();
// The wizard saves the line settings when it closes; the command line only
// reads the settings file, never writes it.
enum class SettingsOnClose { kSave, kLeave };

// Cancels a running worker and waits up to 10000 ms, saves the settings (as
// asked) and destroys the context. Returns false when the worker did not end
// in time: the caller must then end the process (a worker is never killed). A
// worker that is burning cannot be cancelled: the wait then lasts until its
// burn has ended, so the process never ends while the box burns.
bool end_session(SettingsOnClose settings);
// The wizard's close: end_session saving the settings.
bool shutdown_session();
