#pragma once
// The firmware file check against the box's chunk list, and the chunk images
// sent during an upgrade.
#include <cstdint>
#include <functional>
#include <string>

#include "link/error_code.h"

void file_filter_for_chunk(std::uint32_t id, std::string& default_extension, std::string& filter);

// Refusals are reported through this callback (the wizard shows a message
// box, the command line writes to standard error).
using NoticeCallback = std::function<void(const std::string& text)>;
void session_set_notice_callback(NoticeCallback callback);

// True when accepted: slots 1 to count hold this file's selections, every
// other chunk slot is empty. False when refused: no chunk slot holds a path.
bool check_firmware_file(const std::string& path);

ErrorCode send_chunk_image(int index);

// Messages of the check.
extern const char kMsgWrongFirmware[];
extern const char kMsgBootloaderIncompatible[];
// printf formats, filled with the box's chunk id and its span.
extern const char kMsgChunkTooLarge[];
extern const char kMsgBootloaderTooLarge[];
// A file that cannot be opened: its path, a line break, then this text
// ("<path>\nCannot open the file.").
extern const char kMsgCannotOpenFile[];
