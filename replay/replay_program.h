#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orvik::replay {

// orvik-replay with the arguments after the program name; writes its results to out and its
// complaints to err. Returns the exit status: 0 done, 1 a file could not be read or written, 2 a
// mistake on the command line.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string HelpText();

}  // namespace orvik::replay
