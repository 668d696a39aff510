// What the account tests of the layer and of both programs stand on: the folders a desktop
// user has under the temporary root, and the account web service on 127.0.0.1 that the
// forms are posted to for the life of the object.
#pragma once

#include <filesystem>
#include <string>

#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace account_test {

// The common documents folder and the home's Desktop and Documents.
inline void MakeUserFolders() {
  std::filesystem::create_directories(platform::CommonDocumentsFolder());
  const std::string home = platform::UserHomeFolder();
  std::filesystem::create_directories(home + "/Desktop");
  std::filesystem::create_directories(home + "/Documents");
}

class LoopbackWebService {
 public:
  LoopbackWebService()
      : m_host("VANTYX_WEB_HOST", "127.0.0.1"),
        m_scheme("VANTYX_WEB_SCHEME", "http"),
        m_port("VANTYX_WEB_PORT", std::to_string(server.Port())) {}

  testing_support::FakeHttpServer server;

 private:
  testing_support::ScopedEnv m_host, m_scheme, m_port;
};

}  // namespace account_test
