// QtTest main of the shell's widget tests: one application, every test class in turn.
#include <QApplication>

int RunFerrimontFormatPageTests(int argc, char** argv);
int RunSideBarTests(int argc, char** argv);

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failed = 0;
  failed += RunFerrimontFormatPageTests(argc, argv);
  failed += RunSideBarTests(argc, argv);
  return failed == 0 ? 0 : 1;
}
