/*
 * Attaches a line's scripted peer on construction and detaches it on destruction.
 */
#include "tests/support/scripted_peer.h"

#include "link/serial.h"

VirtualLine::VirtualLine() { stb_attach_stream(&peer); }
VirtualLine::~VirtualLine() { stb_attach_stream(nullptr); }
