/*
 * Checks MessagingSession's own user id and nickname: both read empty before any setter and again
 * after Clear, and Get returns the pair together. The second test runs four reader threads calling
 * Get while the main thread alternates two long values and clears now and then; any value read
 * that is neither empty nor one of the two written counts as bad.
 */
#include "transfer_program/messaging/messaging_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(MessagingSession, EmptyUntilSetAndAfterClear) {
  MessagingSession session;
  EXPECT_EQ(session.OwnUserId(), "");
  EXPECT_EQ(session.OwnNickname(), u"");
  session.SetOwnUserId("12");
  session.SetOwnNickname(u"\u5f20\u4e09");
  std::string id;
  std::u16string nickname;
  session.Get(&id, &nickname);
  EXPECT_EQ(id, "12");
  EXPECT_EQ(nickname, u"\u5f20\u4e09");
  session.Clear();
  EXPECT_EQ(session.OwnUserId(), "");
  EXPECT_EQ(session.OwnNickname(), u"");
}

TEST(MessagingSession, ReadersSeeOnlyWholeValuesWhileItChanges) {
  MessagingSession session;
  // Long values, so that a torn copy would show.
  const std::string ids[] = {std::string(200, '1'), std::string(300, '2')};
  const std::u16string names[] = {std::u16string(200, u'\u4e00'), std::u16string(300, u'\u4e8c')};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string id;
        std::u16string nickname;
        session.Get(&id, &nickname);
        // Empty is accepted because Clear runs between writes. Id and nickname are checked
        // separately, so a pair with an id from one round and a name from another is not counted.
        if (!id.empty() && id != ids[0] && id != ids[1]) ++bad;
        if (!nickname.empty() && nickname != names[0] && nickname != names[1]) ++bad;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    session.SetOwnUserId(ids[i % 2]);
    session.SetOwnNickname(names[i % 2]);
    // With i = 0, 100, …, 1900 this clears twenty times, each right after a set, so readers also
    // meet the empty state.
    if (i % 100 == 0) session.Clear();
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
