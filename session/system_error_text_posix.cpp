/*
 * Copies strerror's text into a string the caller owns.
 */
#include <cstring>

#include "session/system_error_text.h"

std::string system_error_text(int error) { return std::strerror(error); }
