// Changes the test support makes to the process environment (TempRoot, ScopedEnv). setenv may
// move the environment array while another thread reads it; a test program whose other
// threads read the environment under a lock of their own (the Qt test runner's watchdog)
// installs a writer that takes that lock.
#pragma once

namespace testing_support {

// Sets `name` to `value`; a null value removes it.
using EnvWriter = void (*)(const char* name, const char* value);

void SetEnvWriter(EnvWriter writer);
void WriteEnv(const char* name, const char* value);

}  // namespace testing_support
