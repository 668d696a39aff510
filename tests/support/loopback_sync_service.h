// The sync service's forms on loopback: a fake HTTP server, and the environment pointing the
// program at it for the life of the object.
#pragma once

#include <string>

#include "tests/fakes/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace testing_support {

struct LoopbackSyncService {
  FakeHttpServer server;
  ScopedEnv host{"VANTYX_SYNC_HOST", "127.0.0.1"};
  ScopedEnv scheme{"VANTYX_SYNC_FORMS_SCHEME", "http"};
  ScopedEnv port{"VANTYX_SYNC_FORMS_PORT", std::to_string(server.Port())};
  // Loopback only, whatever proxy the environment names.
  ScopedEnv noProxy{"no_proxy", "*"};
  ScopedEnv noProxyUpper{"NO_PROXY", "*"};
};

}  // namespace testing_support
