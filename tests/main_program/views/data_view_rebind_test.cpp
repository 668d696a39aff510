// The bind a finished synchronisation makes over many contacts: the finish event's handling
// and the views' refresh return at once, the contact look-ups are built on a worker while the
// GUI thread's loop keeps turning (the current list under the wait cursor, its last rows
// shown), a second finish event meanwhile supersedes the build in flight, and once the new
// look-ups are in, the lists show the new contacts and their numbers name them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "common/events/event.h"
#include "common/vocabulary/storage_event_names.h"
#include "main_program/views/vantyx_contact_view.h"
#include "tests/main_program/views/view_fixture.h"

namespace views_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kContacts = 200000;

class DataViewRebindTest : public ViewTest {
 protected:
  void Raise(const char16_t* name) {
    auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
    ASSERT_EQ(event->Initialize(nullptr, name), S_OK);
    ASSERT_EQ(Storage()->Dispatch(event.Get()), S_OK);
  }

  // What the service's contact pass leaves: a changed contact store, then the three finish events.
  void FinishPass() {
    for (const char16_t* name : {kServiceStorageEventContact, kServiceStorageEventSynchronzeContactFinish,
                                 kServiceStorageEventSynchronzeSMSFinish, kServiceStorageEventSynchronzeCallLogFinish})
      Raise(name);
    ASSERT_TRUE(testing_support::Eventually([&] {
      return m_doc->PendingSyncState() == PENDING_SYNC_FINISHED && m_doc->IsDataChanged(DOC_SOURCE_CONTACT);
    }));
  }

  // The family name the look-ups give a number, empty when none.
  std::u16string NameOf(const std::u16string& number) {
    platform::AutoLock views(m_doc->ViewsLock());
    CStorageLockGuard lock(Storage(), StorageLockMode::kRead);
    auto contacts = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
    WCHAR* family = nullptr;
    WCHAR* given = nullptr;
    DWORD familyCapacity = 0, givenCapacity = 0;
    const std::u16string plus = u"+86" + number;
    const BOOL found = m_doc->LookupContactName(plus.c_str(), DWORD(plus.size()), contacts.Get(), &family,
                                                &familyCapacity, &given, &givenCapacity);
    std::unique_ptr<WCHAR[]> ownedFamily(family), ownedGiven(given);
    return found && family ? std::u16string(family) : std::u16string();
  }

  // A repaint of the first rows of the current list, as a turn of the GUI thread's loop does
  // after running what the loaders posted.
  void Repaint(CVantyxContactView& view) {
    for (DWORD row = 0; row < 3; ++row) {
      DataViewCell cell;
      view.GetCell(DWORD(view.CurrentTab()), row, 1, &cell);
    }
  }

};

TEST_F(DataViewRebindTest, AFinishedPassBindsAtOnceAndTheNewLookupsComeInWholeWhileTheLoopTurns) {
  FillContacts(0, kContacts);
  // The program's start over them.
  ASSERT_EQ(m_doc->BindStorage(), S_OK);
  auto view = std::make_unique<CVantyxContactView>(m_port.get());
  view->SetHost(&m_host);
  view->OnInitialUpdate();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  m_host.visible[0] = true;
  ASSERT_TRUE(WaitForBuilds(m_host, *view));
  ASSERT_EQ(view->ShownRows(0), kContacts);
  ASSERT_EQ(NameOf(u"1390"), u"姓0");

  // The pass stored one contact more; its finish event is handled on the frame's timer.
  FillContacts(kContacts, 1);
  const std::u16string first = u"139" + platform::Utf8ToUtf16(std::to_string(kContacts));
  FinishPass();
  // The GUI thread's longest step, and which it was.
  Clock::duration longest{};
  std::string longestStep;
  const auto timed = [&](const char* step, const auto& what) {
    const Clock::time_point start = Clock::now();
    what();
    const Clock::duration took = Clock::now() - start;
    if (took > longest) longest = took, longestStep = step;
  };
  timed("finish event", [&] { m_doc->UpdateFrameStatus(); });
  // Bound at once; the look-ups are still being built, and the old ones answer meanwhile.
  EXPECT_TRUE(m_doc->LookupsPending());
  EXPECT_EQ(NameOf(u"1390"), u"姓0");

  // The view's refresh: the list keeps its rows under the wait cursor.
  m_port->changed = true;
  timed("refresh", [&] { view->OnTimer(DATA_VIEW_TIMER_REFRESH); });
  EXPECT_EQ(view->TabState(0), TAB_RELOADING);
  EXPECT_EQ(view->ShownRows(0), kContacts);
  EXPECT_EQ(m_host.waits, 1);

  // The loop turns; a second pass ends while the look-ups are built, and supersedes them.
  int turnsWhilePending = 0;
  bool second = false;
  const std::u16string next = u"139" + platform::Utf8ToUtf16(std::to_string(kContacts + 1));
  ASSERT_TRUE(testing_support::Eventually(
      [&] {
        const bool pending = m_doc->LookupsPending();
        timed("what the loaders posted", [&] { m_host.RunPosted(*view); });
        timed("a repaint", [&] { Repaint(*view); });
        if (pending) {
          ++turnsWhilePending;
          // Nothing of the new binding shows before its look-ups are in.
          EXPECT_EQ(view->TabState(0), TAB_RELOADING);
          EXPECT_EQ(m_host.waits, 1);
        }
        if (pending && !second && turnsWhilePending >= 3) {
          second = true;
          FillContacts(kContacts + 1, 1);
          FinishPass();
          timed("second finish event", [&] { m_doc->UpdateFrameStatus(); });
          m_port->changed = true;
          timed("second refresh", [&] { view->OnTimer(DATA_VIEW_TIMER_REFRESH); });
          EXPECT_TRUE(m_doc->LookupsPending());
        }
        return second && !m_doc->LookupsPending() && AllTabsBuilt(*view) && view->TabState(0) == TAB_SHOWN;
      },
      kBuildPatience));
  EXPECT_GT(turnsWhilePending, 3);
  EXPECT_LT(longest, kLongestStep) << longestStep << ": "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";

  // The new binding whole: the list shows both new contacts, and their numbers name them.
  EXPECT_EQ(view->ShownRows(0), kContacts + 2);
  EXPECT_EQ(m_host.itemCounts[0], kContacts + 2);
  EXPECT_EQ(m_host.waits, 0);
  EXPECT_EQ(NameOf(first), u"姓" + platform::Utf8ToUtf16(std::to_string(kContacts)));
  EXPECT_EQ(NameOf(next), u"姓" + platform::Utf8ToUtf16(std::to_string(kContacts + 1)));
  view->StopLoaders();
}

// A bind that builds the look-ups in place (a login, a moved database) drops a build in
// flight: what it built is never replaced by an older build.
TEST_F(DataViewRebindTest, ABindInPlaceSupersedesABuildInFlight) {
  FillContacts(0, 20000);
  ASSERT_EQ(m_doc->RebindStorage(), S_OK);
  FillContacts(20000, 1);
  ASSERT_EQ(m_doc->BindStorage(), S_OK);
  EXPECT_FALSE(m_doc->LookupsPending());
  EXPECT_EQ(NameOf(u"13920000"), u"姓20000");
  EXPECT_EQ(NameOf(u"1390"), u"姓0");
}

}  // namespace
}  // namespace views_test
