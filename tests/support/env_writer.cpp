/*
 * Routes environment changes through one atomically swappable function that defaults to setenv and
 * unsetenv.
 */
#include "tests/support/env_writer.h"

#include <stdlib.h>

#include <atomic>

namespace testing_support {

namespace {

void PosixWriter(const char* name, const char* value) {
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

std::atomic<EnvWriter> g_writer{&PosixWriter};

}  // namespace

// A null writer restores the default.
void SetEnvWriter(EnvWriter writer) { g_writer.store(writer ? writer : &PosixWriter); }

void WriteEnv(const char* name, const char* value) { g_writer.load()(name, value); }

}  // namespace testing_support
