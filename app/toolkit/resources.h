#pragma once
// The wizard's resource script as the program carries it, read once.
#include <string_view>

#include "app/toolkit/resource_script.h"

namespace tk {

// The texts of res/upgrade.rc and res/resource.h, built into the program.
std::string_view resource_script_text();
std::string_view resource_header_text();
// The script read; a script that cannot be read ends the program with its error.
const ResourceScript& wizard_resources();

}  // namespace tk
