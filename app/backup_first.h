#pragma once
// The backup the Select page can ask for before an upgrade: the box's whole
// flash read into a file by the dump sequence, then the upgrade itself. The
// sheet owns it; the Select page starts the dump, the Process page starts the
// upgrade once the dump has succeeded, and never when it has not.
#include <algorithm>
#include <array>
#include <string>

#include "session/session.h"

struct BackupFirst {
  std::string path;  // the backup file; empty while no backup runs
  // The upgrade's selections, kept while the dump's take their place.
  std::array<FileSelection, kSelectionSlots> upgrade{};

  bool running() const { return !path.empty(); }

  // Keeps the upgrade's selections and sets the session up to dump the whole flash into `file`.
  void Begin(Session& session, const std::string& file) {
    path = file;
    std::copy(std::begin(session.selections), std::end(session.selections), upgrade.begin());
    for (FileSelection& slot : session.selections) slot.Clear();
    // The dump sequence reads the whole flash into the file of slot 1.
    session.selections[1].path = file;
    session.mode = kModeDump;
  }

  // Puts the upgrade back in the session; returns the backup's path.
  std::string End(Session& session) {
    std::copy(upgrade.begin(), upgrade.end(), std::begin(session.selections));
    session.mode = kModeUpgrade;
    std::string file;
    file.swap(path);
    return file;
  }
};
