#include <string>
#include <vector>

#include "tools/sim_program.h"

int main(int argc, char** argv) { return orvik::sim::Main(std::vector<std::string>(argv + 1, argv + argc)); }
