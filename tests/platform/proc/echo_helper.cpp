// Child process for the spawning tests: prints "ready", then echoes each input line.
#include <iostream>
#include <string>

int main() {
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) std::cout << line << std::endl;
  return 0;
}
