#pragma once
// The open-file dialog's filter and default extension for a chunk: the
// wizard's own vocabulary, Qt-free so that it can be tested alone.
#include <cstdint>
#include <string>

#include "image/chunk.h"

void file_filter_for_chunk(std::uint32_t id, std::string& default_extension, std::string& filter);
