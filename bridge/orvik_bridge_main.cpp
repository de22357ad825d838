// orvik-bridge: one source between an MQTT broker and the sharing protocol.

#include <string>
#include <vector>

#include "bridge/bridge_program.h"

int main(int argc, char** argv) { return orvik::RunBridgeProgram(std::vector<std::string>(argv + 1, argv + argc)); }
