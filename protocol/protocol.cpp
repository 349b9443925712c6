#include "protocol/protocol.h"

namespace {

// Module state of the protocol front. Written only by the session's worker
// (and the log callback once at start-up), so it needs no guard.
std::uint32_t selected_version = 0;
std::uint32_t raw_version = kRawDefaultVersion;

}  // namespace

// The link layer owns the one callback slot, so both layers log through it.
void stb_set_log_callback(LogCallback callback) { link_set_log_callback(callback); }

void stb_set_protocol(std::uint32_t version) {
  selected_version = version;
  raw_version = version;
}

std::uint32_t stb_selected_protocol() { return selected_version; }

std::uint32_t stb_raw_protocol() { return raw_version; }

const char* stb_banner_suffix() { return "      "; }
