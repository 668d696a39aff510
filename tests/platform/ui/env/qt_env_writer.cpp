// Compiled into every program that links the Qt test support: the test support's changes of
// the environment go through Qt's environment lock, which QtTest's watchdog thread takes
// while it reads its timeout from the environment at every test function.
#include <QtCore/qbytearray.h>
#include <QtCore/qglobal.h>

#include "tests/support/env_writer.h"

namespace {

void QtLockedWriter(const char* name, const char* value) {
  if (value) qputenv(name, QByteArray(value));
  else qunsetenv(name);
}

const bool kInstalled = (testing_support::SetEnvWriter(&QtLockedWriter), true);

}  // namespace
