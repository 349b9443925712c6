#pragma once
// The Select page's account of what Next will do: per chunk of the box,
// send or keep, with the box's version and the file's.
#include <string>
#include <vector>

#include "image/chunk.h"
#include "session/upgrade_plan.h"

// One line per chunk after a heading; "\r\n" line ends. `chain` is the
// chosen file's, for the versions of the chunks it sends.
std::string upgrade_plan_text(const std::vector<PlannedChunk>& plan, const FileChain& chain);
