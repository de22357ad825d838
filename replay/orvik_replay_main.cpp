#include <iostream>
#include <string>
#include <vector>

#include "replay/replay_program.h"

int main(int argc, char** argv) {
  return orvik::replay::Main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
