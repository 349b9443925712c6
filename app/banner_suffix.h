#pragma once
// What follows the footer's text at the bottom of the wizard.

// Six blanks.
const char* stb_banner_suffix();
