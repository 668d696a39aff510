// The sync service on loopback for the device list and the offline push: a fake web server
// that the endpoint configuration names as the sync host (plain http on its port), an
// account with fixed credentials and a view that keeps what is posted to it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fakes/fake_http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "transfer_program/lan/device_list_download.h"
#include "transfer_program/lan/sync_service.h"

namespace lan_testing {

using testing_support::ScopedEnv;

class FixedAccount : public ISyncAccount {
 public:
  bool SignedInAccount(std::string* userName, std::string* password) override {
    if (!signedIn) return false;
    *userName = name;
    *password = secret;
    return true;
  }
  bool signedIn = true;
  std::string name = "ann@example.com";
  std::string secret = "pw";
};

// Keeps the bodies of WM_DEVICE_LIST_READY.
class BodyView : public ILanViewSink {
 public:
  bool IsViewActive() override { return true; }
  bool Post(LanViewPost post) override {
    std::lock_guard<std::mutex> hold(m_lock);
    const DeviceListBody* body = DeviceListReadyMessage::Unpack(post.record.get());
    if (post.msg == DeviceListReadyMessage::kId && body) m_bodies.push_back(body->body);
    else m_bodies.push_back("<other>");
    return true;
  }
  void Notice(const std::u16string&) override {}
  bool PostToFrame(FrameMessage) override { return false; }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bodies;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_bodies;
};

class SyncServiceFixture : public ::testing::Test {
 protected:
  SyncServiceFixture()
      : m_host("VANTYX_SYNC_HOST", "127.0.0.1"),
        m_scheme("VANTYX_SYNC_FORMS_SCHEME", "http"),
        m_port("VANTYX_SYNC_FORMS_PORT", std::to_string(server.Port())),
        m_noProxy("no_proxy", "*"),
        m_noProxyUpper("NO_PROXY", "*") {}

  testing_support::TempRoot root;
  testing_support::FakeHttpServer server;

 private:
  ScopedEnv m_host;
  ScopedEnv m_scheme;
  ScopedEnv m_port;
  // Loopback only, whatever proxy the environment names.
  ScopedEnv m_noProxy;
  ScopedEnv m_noProxyUpper;
};

// Polls `done` until it holds or the deadline passes.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace lan_testing
