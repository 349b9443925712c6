#pragma once
// Tells the user which firmware family the box runs, from the bootloader
// chunk's version text and the main code chunk's name. Shared by both front ends.
#include <string>

#include "image/chunk.h"

struct FirmwareFamily {
  std::string description;  // lines separated by "\r\n"
  std::string row_label;    // empty: the firmware is not recognised, no family row
};

FirmwareFamily detect_firmware_family(const ChunkList& list);
