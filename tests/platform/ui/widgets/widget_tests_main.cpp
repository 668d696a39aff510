// QtTest main of the kit's widget tests: one application, every test class in turn.
#include <QApplication>

int RunListTests(int argc, char** argv);
int RunSheetTests(int argc, char** argv);
int RunFormatPageTests(int argc, char** argv);
int RunCalendarTests(int argc, char** argv);
int RunFileDialogTests(int argc, char** argv);

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failed = 0;
  failed += RunListTests(argc, argv);
  failed += RunSheetTests(argc, argv);
  failed += RunFormatPageTests(argc, argv);
  failed += RunCalendarTests(argc, argv);
  failed += RunFileDialogTests(argc, argv);
  return failed == 0 ? 0 : 1;
}
