#pragma once

#include <string>
#include <vector>

namespace orvik {

// orvik-bridge: with "serve", subscribes to one source's sentence topic and serves the sentences on
// a local TCP port exactly as a sharing port does, so that any Orvik reads a broker's source as a
// Network source; with "publish", reads another Orvik's sharing port and publishes what it serves.
// Runs until SIGTERM or SIGINT. Returns the process's exit status (2 for a mistake in args).
int RunBridgeProgram(const std::vector<std::string>& args);

}  // namespace orvik
