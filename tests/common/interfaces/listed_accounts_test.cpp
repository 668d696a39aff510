// The walk of a manager's account list: every name in order, a refused one passed over, and
// the first refusal.
#include "common/interfaces/listed_accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/base/wstr.h"

namespace {

// A manager that lists `names` and refuses the names at `refused`; it lives on the test's stack.
class ListingManager final : public IServiceStorageManager {
 public:
  // The names GetStorageName hands out, by index; GetStorageCount reports how many there are.
  std::vector<std::u16string> names;
  // Checked before the range test, so a refused index answers its HRESULT even though it lies in
  // range.
  std::vector<std::pair<DWORD, HRESULT>> refused;  // index, answer

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Fixed counts: the manager lives on the stack, so no count is kept and nothing is deleted.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT AddEventHandler(const WCHAR*, PFN_EVENT_HANDLER, void*) override { return E_NOTIMPL; }
  HRESULT RemoveEventHandler(const WCHAR*, PFN_EVENT_HANDLER) override { return E_NOTIMPL; }
  HRESULT Dispatch(IEvent*) override { return E_NOTIMPL; }
  BOOL IsEventRegistered(const WCHAR*) override { return FALSE; }
  HRESULT GetVersion(WCHAR**) override { return E_NOTIMPL; }
  BOOL IsCurrentVersion() override { return TRUE; }
  HRESULT Lock(StorageLockMode) override { return E_NOTIMPL; }
  HRESULT Unlock(StorageLockMode) override { return E_NOTIMPL; }
  HRESULT CreateStorage(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT DeleteStorage(const WCHAR*) override { return E_NOTIMPL; }
  DWORD GetStorageCount() override { return DWORD(names.size()); }
  HRESULT GetStorageName(DWORD index, WCHAR** buffer, DWORD* capacity) override {
    for (const auto& [at, hr] : refused)
      if (index == at) return hr;
    if (index >= names.size()) return E_INVALIDARG;
    // The buffer from the call before is freed before the new copy goes in, so one buffer can
    // serve the whole walk; capacity gets the name's length in units.
    delete[] *buffer;
    *buffer = platform::WStrDup(names[index]);
    *capacity = DWORD(names[index].size());
    return *buffer ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetStorage(const WCHAR*, DWORD, IServiceStorage**) override { return E_NOTIMPL; }
  HRESULT Reload() override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  HRESULT MoveDataBase(const WCHAR*) override { return E_NOTIMPL; }
  BOOL DataBaseMoved() override { return FALSE; }
};

TEST(ListedAccountNames, EveryNameInOrderARefusedOnePassedOverAndTheFirstRefusal) {
  const std::vector<std::u16string> listed = {u"a@b.cn", u"账户@例子.cn", u"c@b.cn"};
  const struct {
    const char* name;
    std::vector<std::u16string> names;
    std::vector<std::pair<DWORD, HRESULT>> refused;
    HRESULT hr;
    std::vector<std::u16string> expected;
  } rows[] = {
      {"none listed", {}, {}, S_OK, {}},
      {"all listed", listed, {}, S_OK, listed},
      {"the first refused", listed, {{0, E_ACCESSDENIED}}, E_ACCESSDENIED, {u"账户@例子.cn", u"c@b.cn"}},
      {"one in the middle refused", listed, {{1, E_ACCESSDENIED}}, E_ACCESSDENIED, {u"a@b.cn", u"c@b.cn"}},
      {"the last refused", listed, {{2, E_INVALIDARG}}, E_INVALIDARG, {u"a@b.cn", u"账户@例子.cn"}},
      {"two refused: the first refusal", listed, {{0, E_OUTOFMEMORY}, {2, E_ACCESSDENIED}}, E_OUTOFMEMORY,
       {u"账户@例子.cn"}},
      {"every one refused", listed, {{0, E_FAIL}, {1, E_FAIL}, {2, E_FAIL}}, E_FAIL, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ListingManager manager;
    manager.names = row.names;
    manager.refused = row.refused;
    // Both outputs start with leftovers, to show the walk replaces the list and sets the count
    // instead of adding to them.
    std::vector<std::u16string> names = {u"left from before"};
    DWORD walked = 12345;
    EXPECT_EQ(ListedAccountNames(&manager, &names, &walked), row.hr);
    EXPECT_EQ(names, row.expected);
    // The count equals the listed size even when names were refused, so the walk goes on past a
    // refusal; with index 0 refused the other two still come back and the count is 3.
    EXPECT_EQ(walked, row.names.size());
  }
  std::vector<std::u16string> names = {u"left from before"};
  DWORD walked = 12345;
  // Without a manager the answer is E_POINTER, and both outputs are still reset to empty and zero.
  EXPECT_EQ(ListedAccountNames(nullptr, &names, &walked), E_POINTER);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(walked, 0u);
}

}  // namespace
