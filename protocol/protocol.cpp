/*
 * Hands the log sink and selected protocol version to the link.
 */
#include "protocol/protocol.h"

void stb_set_log_callback(BoxLink& link, Link::LogSink sink) { link.SetLogSink(std::move(sink)); }

void stb_set_protocol(BoxLink& link, std::uint32_t version) { link.SetProtocol(version); }
