/*
 * Runs the helper's command loop on standard input and output, and std::endl flushes each line so
 * the parent reads it at once.
 */
#include "tests/support/helper_loop.h"

#include <iostream>
#include <sstream>

namespace testing_support {

int ServeCommands(const std::function<std::string(const std::string& verb, const std::string& rest)>& answer) {
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string verb, rest;
    in >> verb;
    std::getline(in >> std::ws, rest);
    std::cout << answer(verb, rest) << std::endl;
  }
  return 0;
}

}  // namespace testing_support
