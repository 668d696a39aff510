// The inbox messages whose packing is more than a copy: the key with the Ctrl flag in
// lParam, and the records that travel only with their parameter.
#include "transfer_program/messaging/chat_inbox_messages.h"

#include <gtest/gtest.h>

namespace {

TEST(ChatInboxMessages, KeyDownCarriesTheCtrlFlag) {
  const struct {
    UINT key;
    bool ctrlDown;
    intptr_t lParam;
  } cases[] = {{VK_RETURN, false, 0}, {VK_RETURN, true, kKeyCtrlDown}, {'A', true, kKeyCtrlDown}};
  for (const auto& c : cases) {
    const platform::ThreadMessage packed = ChatKeyDownMessage{c.key, c.ctrlDown}.Pack();
    EXPECT_EQ(packed.message, WM_KEYDOWN);
    EXPECT_EQ(packed.wParam, c.key);
    EXPECT_EQ(packed.lParam, c.lParam);
    const ChatKeyDownMessage back = ChatKeyDownMessage::Unpack(packed.wParam, packed.lParam);
    EXPECT_EQ(back.key, c.key);
    EXPECT_EQ(back.ctrlDown, c.ctrlDown);
  }
  // Only the flag's bit counts.
  EXPECT_FALSE(ChatKeyDownMessage::Unpack(VK_RETURN, 2).ctrlDown);
  EXPECT_TRUE(ChatKeyDownMessage::Unpack(VK_RETURN, 3).ctrlDown);
}

TEST(ChatInboxMessages, RecordsAreTakenOnlyWithTheirParameter) {
  platform::ThreadMessage jobs = ChatFileJobsMessage{FileOfferList(2)}.Pack();
  ASSERT_NE(ChatFileJobsMessage::Unpack(jobs), nullptr);
  EXPECT_EQ(ChatFileJobsMessage::Unpack(jobs)->size(), 2u);
  jobs.wParam = 3;  // the window's own upload request on the same number
  EXPECT_EQ(ChatFileJobsMessage::Unpack(jobs), nullptr);

  platform::ThreadMessage shared = ChatSharedFilesMessage{"[]"}.Pack();
  ASSERT_NE(ChatSharedFilesMessage::Unpack(shared), nullptr);
  EXPECT_EQ(*ChatSharedFilesMessage::Unpack(shared), "[]");
  shared.lParam = 0;
  EXPECT_EQ(ChatSharedFilesMessage::Unpack(shared), nullptr);
}

}  // namespace
