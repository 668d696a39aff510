// The walk of a manager's account list: every name in order, or the names before the first
// one the manager refuses and that refusal.
#include "common/interfaces/listed_accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/wstr.h"

namespace {

// A manager that lists `names` and refuses the name at `refused`; it lives on the test's stack.
class ListingManager final : public IServiceStorageManager {
 public:
  std::vector<std::u16string> names;
  DWORD refused = DWORD(-1);

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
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
    if (index == refused) return E_ACCESSDENIED;
    if (index >= names.size()) return E_INVALIDARG;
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

TEST(ListedAccountNames, EveryNameInOrderOrThoseBeforeTheFirstRefusal) {
  const std::vector<std::u16string> listed = {u"a@b.cn", u"账户@例子.cn", u"c@b.cn"};
  const struct {
    const char* name;
    std::vector<std::u16string> names;
    DWORD refused;
    HRESULT hr;
    std::vector<std::u16string> expected;
  } rows[] = {
      {"none listed", {}, DWORD(-1), S_OK, {}},
      {"all listed", listed, DWORD(-1), S_OK, listed},
      {"the first refused", listed, 0, E_ACCESSDENIED, {}},
      {"the second refused", listed, 1, E_ACCESSDENIED, {u"a@b.cn"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ListingManager manager;
    manager.names = row.names;
    manager.refused = row.refused;
    std::vector<std::u16string> names = {u"left from before"};
    EXPECT_EQ(ListedAccountNames(&manager, &names), row.hr);
    EXPECT_EQ(names, row.expected);
  }
  std::vector<std::u16string> names = {u"left from before"};
  EXPECT_EQ(ListedAccountNames(nullptr, &names), E_POINTER);
  EXPECT_TRUE(names.empty());
}

}  // namespace
