/*
 * The pointer is to a string literal, valid for the whole run.
 */
#include "app/banner_suffix.h"

const char* stb_banner_suffix() { return "      "; }
