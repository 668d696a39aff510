#include "transfer_program/lan/lan_threads.h"

#include <system_error>

bool LanThreadSet::Start(std::function<void()> body) {
  try {
    m_threads.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void LanThreadSet::Join() {
  for (auto& t : m_threads) {
    if (t.joinable()) t.join();
  }
  m_threads.clear();
  m_stop.Reset();
}

void ShutdownThenJoin(const std::function<void()>& unblock, std::thread& thread) {
  if (unblock) unblock();
  if (thread.joinable()) thread.join();
}
