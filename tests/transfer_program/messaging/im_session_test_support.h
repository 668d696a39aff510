// Stand-ins around the messaging session: a clock the test moves, the account, the view
// (every call recorded as a line, posts with the clock's time) and a frame that turns the
// timer requests into timers on that clock, as the main frame does: timer 1 writes the
// keep-alive and restarts the login when it cannot, timer 2 retries the login.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/convert.h"
#include "platform/sync/clock.h"
#include "tests/support/thread_sync.h"
#include "transfer_program/messaging/im_session.h"
#include "transfer_program/shell/frame_messages.h"

namespace messaging_test {

// Stands still until the test moves it; installed for the life of the object.
class ManualClock : public platform::IClock {
 public:
  ManualClock() { platform::SetClock(this); }
  ~ManualClock() override { platform::SetClock(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void Advance(uint64_t ms) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_now += ms;
  }
  uint64_t TickCount64() override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_now;
  }
  SYSTEMTIME LocalTime() override { return SYSTEMTIME{}; }
  SYSTEMTIME SystemTime() override { return SYSTEMTIME{}; }

 private:
  std::mutex m_lock;
  uint64_t m_now = 1000000;
};

class FakeAccount : public IMessagingAccount {
 public:
  std::string userName = "alice";
  std::string password = "secret";
  std::string deviceId = "00-1a-2b-3c-4d-5e";
  std::string folder;  // empty: the folder cannot be made

  std::string UserNameUtf8() override { return userName; }
  std::string PasswordUtf8() override { return password; }
  std::string DeviceId() override { return deviceId; }
  HRESULT UserDataFolder(std::string* out) override {
    if (folder.empty()) return E_FAIL;
    *out = folder;
    return S_OK;
  }
};

// Lines: "status N", "timer N", "tray N" (posts), "fetch-timer MS", "kill-fetch-timer",
// "unread", "forced-logout-posted", "prompt TEXT", "close-window ID", "clear-contacts".
class FakeView : public IMessagingView {
 public:
  struct Post {
    UINT msg;
    UINT wParam;
    DWORD at;  // the clock's tick count when posted
  };

  testing_support::Recorder lines;
  std::vector<std::string> friendIds;

  void PostToFrame(FrameMessage message) override {
    const UINT msg = message.Packed().msg;
    const UINT wParam = UINT(message.Packed().wParam);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_posts.push_back(Post{msg, wParam, platform::GetTickCount()});
      m_queue.push_back(Post{msg, wParam, 0});
    }
    const char* kind = msg == WM_STATUS_STATE ? "status " : msg == WM_KEEPALIVE_TIMER ? "timer " : "tray ";
    lines.Add(kind + std::to_string(wParam));
  }
  void SetFetchTimer(DWORD periodMs) override { lines.Add("fetch-timer " + std::to_string(periodMs)); }
  void KillFetchTimer() override { lines.Add("kill-fetch-timer"); }
  void NotifyUnreadMessages() override { lines.Add("unread"); }
  void PostForcedLogout() override { lines.Add("forced-logout-posted"); }
  void Prompt(std::u16string_view text) override { lines.Add("prompt " + platform::Utf16ToUtf8(text)); }
  std::vector<std::string> ListedFriendIds() override { return friendIds; }
  void CloseChatWindow(int32_t friendId) override { lines.Add("close-window " + std::to_string(friendId)); }
  void ClearContacts() override { lines.Add("clear-contacts"); }

  std::vector<Post> Posts() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_posts;
  }
  // The frame's queue, taken in order.
  std::deque<Post> TakeQueued() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_queue, {});
  }

 private:
  std::mutex m_lock;
  std::vector<Post> m_posts;
  std::deque<Post> m_queue;
};

// The main frame's messaging timers on the clock; the test's thread is its GUI thread.
class FakeFrame {
 public:
  static constexpr UINT kKeepAliveTimer = 1;
  static constexpr UINT kRetryTimer = 2;

  FakeFrame(FakeView& view, MessagingPart& part) : m_view(view), m_part(part) {}

  // Handles the posts that arrived.
  void Pump() {
    for (const FakeView::Post& post : m_view.TakeQueued()) {
      if (post.msg != WM_KEEPALIVE_TIMER) continue;
      if (post.wParam == IM_TIMER_KEEP_ALIVE) Set(kKeepAliveTimer, 30000);
      if (post.wParam == IM_TIMER_STOP) m_timers.clear();
      if (post.wParam == IM_TIMER_RETRY) Set(kRetryTimer, 5000);
    }
  }
  // Runs the timers that are due by the clock.
  void RunDue() {
    const uint64_t now = platform::GetTickCount64();
    std::vector<UINT> due;
    for (auto& [id, timer] : m_timers) {
      if (timer.second <= now) {
        timer.second = now + timer.first;
        due.push_back(id);
      }
    }
    for (UINT id : due) Fire(id);
  }
  bool IsSet(UINT id) const { return m_timers.count(id) != 0; }
  int Restarts() const { return m_restarts; }

 private:
  void Set(UINT id, uint64_t period) { m_timers[id] = {period, platform::GetTickCount64() + period}; }
  void Fire(UINT id) {
    if (id == kRetryTimer) {
      m_part.StartLoginThread();
      return;
    }
    m_part.tcp_heartbeat(true);
    if (m_part.WriteKeepAlive() == -1) {
      ++m_restarts;
      m_part.StopMessaging();
      m_part.StartLoginThread();
    }
  }

  FakeView& m_view;
  MessagingPart& m_part;
  std::map<UINT, std::pair<uint64_t, uint64_t>> m_timers;  // id → {period, due}
  int m_restarts = 0;
};

}  // namespace messaging_test
