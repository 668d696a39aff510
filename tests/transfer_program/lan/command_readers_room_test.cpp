// Who gets a command reader when they are all taken: a linked device always (the oldest
// reader of its address, else a guest's, else the oldest of all makes room), a guest (a
// peer not linked yet) only in free room or a guest's.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/sync/thread_event.h"
#include "tests/support/thread_sync.h"
#include "transfer_program/lan/lan_threads.h"

namespace {

// Readers that wait until they are cancelled; which were cancelled, by number.
class Readers {
 public:
  ~Readers() { readers.StopAll(); }
  bool Start(int number, const std::string& address, bool guest) {
    auto event = std::make_shared<platform::Event>(true, false);
    return readers.Start(
        std::u16string(address.begin(), address.end()), [event] { event->Wait(platform::INFINITE); },
        [this, number, event] {
          cancelled.push_back(number);
          event->Set();
        },
        guest);
  }
  LanCommandReaders readers;
  std::vector<int> cancelled;  // changed by Start's caller and StopAll only
};

}  // namespace

TEST(CommandReadersRoom, GuestsNeverDisplaceLinkedDevices) {
  Readers r;
  constexpr int kMax = int(LanCommandReaders::kMaxReaders);
  // Linked devices fill all but two places, guests the rest.
  for (int i = 0; i < kMax - 2; ++i) ASSERT_TRUE(r.Start(i, "127.0.0." + std::to_string(10 + i), false));
  ASSERT_TRUE(r.Start(100, "127.0.1.1", true));
  ASSERT_TRUE(r.Start(101, "127.0.1.2", true));
  // Full: another guest takes the oldest guest's place.
  ASSERT_TRUE(r.Start(102, "127.0.1.3", true));
  EXPECT_EQ(r.cancelled, std::vector<int>{100});
  // A linked device takes the oldest guest's place, then the other guest's, then the oldest
  // of all.
  ASSERT_TRUE(r.Start(200, "127.0.2.1", false));
  ASSERT_TRUE(r.Start(201, "127.0.2.2", false));
  ASSERT_TRUE(r.Start(202, "127.0.2.3", false));
  EXPECT_EQ(r.cancelled, (std::vector<int>{100, 101, 102, 0}));
  // Full of linked devices: a guest finds no room.
  EXPECT_FALSE(r.Start(103, "127.0.1.4", true));
  EXPECT_EQ(r.cancelled.size(), 4u);
}
