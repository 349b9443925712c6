#include "app/toolkit/resources.h"

#include <cstdio>
#include <cstdlib>

namespace tk {

const ResourceScript& wizard_resources() {
  static const ResourceScript script = [] {
    std::string error;
    std::optional<ResourceScript> read = parse_resource_script(
        resource_script_text(), {{"resource.h", std::string(resource_header_text())}}, &error);
    if (!read) {
      // Built into the program and tested: only a broken build gets here.
      std::fprintf(stderr, "upgrade.rc: %s\n", error.c_str());
      std::abort();
    }
    return *std::move(read);
  }();
  return script;
}

}  // namespace tk
