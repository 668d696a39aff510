// Child of the launch tests: writes each argument after the first on a line of its own
// into the file named by the first, then exits with 7.
#include <fstream>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::ofstream out(argv[1]);
  for (int i = 2; i < argc; ++i) out << argv[i] << '\n';
  return 7;
}
