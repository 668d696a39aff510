// Stand-ins for the widgets and the document around the main frame's controller and the
// navigation trees: they record what they were asked and answer from plain fields.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "main_program/frame/frame_ports.h"
#include "main_program/frame/view_bar.h"

namespace frame_test {

// One recorded message; the defaulted equality lets tests compare whole vectors of them in
// EXPECT_EQ.
struct SentMessage {
  DWORD target;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const SentMessage&) const = default;
};

// What a fake records: the message as the bus would carry it.
inline SentMessage Sent(DWORD target, const wm::PackedMessage& message) {
  return {target, message.msg, message.wParam, message.lParam};
}

// Elements exist once added with Add(category, id).
class FakeRibbon final : public IFrameRibbon {
 public:
  // One ribbon element: its text, its list items, the selected index (-1 for none) and its
  // rectangle.
  struct Element {
    std::u16string text;
    std::vector<std::u16string> items;
    int selected = -1;
    FrameRect rect;
  };
  // Keyed by (category, id), so a lookup of an element never added misses and the methods report
  // failure.
  std::map<std::pair<std::u16string, UINT>, Element> elements;
  std::u16string active = u"主页";
  // Counts every ActivateCategory call, including one that names the already active category.
  int activations = 0;

  // operator[] creates the element on first use and returns the existing one afterwards, so a
  // repeated Add keeps its fields.
  Element& Add(const std::u16string& category, UINT id) { return elements[{category, id}]; }
  Element* Find(const std::u16string& category, UINT id) {
    auto it = elements.find({category, id});
    return it == elements.end() ? nullptr : &it->second;
  }

  std::u16string ActiveCategory() override { return active; }
  void ActivateCategory(const std::u16string& name) override {
    active = name;
    ++activations;
  }
  bool HasElement(const std::u16string& c, UINT id) override { return Find(c, id) != nullptr; }
  // A missing element leaves the output untouched and returns false.
  bool GetText(const std::u16string& c, UINT id, std::u16string* text) override {
    Element* e = Find(c, id);
    if (e) *text = e->text;
    return e != nullptr;
  }
  bool SetText(const std::u16string& c, UINT id, const std::u16string& text) override {
    Element* e = Find(c, id);
    if (e) e->text = text;
    return e != nullptr;
  }
  int ItemCount(const std::u16string& c, UINT id) override {
    Element* e = Find(c, id);
    // -1 for a missing element, keeping it apart from an element with no items.
    return e ? int(e->items.size()) : -1;
  }
  std::u16string ItemText(const std::u16string& c, UINT id, int index) override {
    Element* e = Find(c, id);
    // An index out of range gives an empty string rather than failing.
    return e && index >= 0 && size_t(index) < e->items.size() ? e->items[size_t(index)] : std::u16string();
  }
  bool AddItem(const std::u16string& c, UINT id, const std::u16string& text) override {
    Element* e = Find(c, id);
    if (e) e->items.push_back(text);
    return e != nullptr;
  }
  bool RemoveAllItems(const std::u16string& c, UINT id) override {
    Element* e = Find(c, id);
    // Clearing the items also drops the selection back to -1.
    if (e) e->items.clear(), e->selected = -1;
    return e != nullptr;
  }
  int CurSel(const std::u16string& c, UINT id) override {
    Element* e = Find(c, id);
    return e ? e->selected : -1;
  }
  bool SelectItem(const std::u16string& c, UINT id, int index) override {
    Element* e = Find(c, id);
    // An index out of range is refused and leaves both the selection and the text unchanged.
    if (!e || index < 0 || size_t(index) >= e->items.size()) return false;
    e->selected = index;
    // Selecting copies the item's text into the element's text, so GetText then returns the chosen
    // item.
    e->text = e->items[size_t(index)];
    return true;
  }
  bool ElementRect(const std::u16string& c, UINT id, FrameRect* rect) override {
    Element* e = Find(c, id);
    if (e) *rect = e->rect;
    return e != nullptr;
  }
};

class FakeViews final : public IFrameViews {
 public:
  // CreateView succeeds only for these types.
  std::set<DWORD> creatable = {1, 2, 3};
  // Types not set here answer 0 through operator[].
  std::map<DWORD, int> tab;      // answer to wm::GetTab
  // Types not set here answer false through operator[].
  std::map<DWORD, bool> isList;  // answer to wm::IsListTab
  std::vector<SentMessage> sent;
  DWORD shown = 0;

  bool CreateView(DWORD type) override { return creatable.count(type) != 0; }
  void SendToView(DWORD type, const wm::SelectTab& m) override { Record(type, m.Pack()); }
  void SendToView(DWORD type, const wm::GetTab& m) override {
    Record(type, m.Pack());
    // The answer is written only when the message carries a destination.
    if (m.tab) *m.tab = tab[type];
  }
  bool SendToView(DWORD type, const wm::IsListTab& m) override {
    Record(type, m.Pack());
    return isList[type];
  }
  void SendToView(DWORD type, const wm::SortByField& m) override { Record(type, m.Pack()); }
  void SendToView(DWORD type, const wm::ContactFindFields& m) override { Record(type, m.Pack()); }
  void Record(DWORD type, const wm::PackedMessage& m) { sent.push_back(frame_test::Sent(type, m)); }
  void ShowView(DWORD type) override { shown = type; }
  // The recorded messages with this message id, in the order they were sent.
  std::vector<SentMessage> Sent(UINT msg) const {
    std::vector<SentMessage> out;
    for (const SentMessage& m : sent)
      if (m.msg == msg) out.push_back(m);
    return out;
  }
};

class FakePanes final : public IFramePanes {
 public:
  DWORD navigation = 0;
  UINT bitmap = 0;
  std::u16string caption;
  std::map<UINT, bool> visible;
  // Both posts and sends to the trees are recorded here, in call order.
  std::vector<SentMessage> posted;  // target: pane type, or 0 for the device pane
  // One entry per picker shown: whether it is the start picker, then x and y.
  std::vector<std::tuple<bool, int, int>> pickers;
  std::vector<UINT> looks;
  int parcelwing = 0;
  int synchronizations = 0;
  bool canSynchronize = true;
  int clearedLists = 0;

  DWORD ActiveNavigationType() override { return navigation; }
  void SelectNavigationTab(DWORD type) override { navigation = type; }
  void SetCaption(UINT b, const std::u16string& text) override {
    bitmap = b;
    caption = text;
  }
  void ShowPane(UINT pane, bool show) override { visible[pane] = show; }
  // A pane never shown reads as hidden, since operator[] inserts false.
  bool IsPaneVisible(UINT pane) override { return visible[pane]; }
  void PostToTree(DWORD type, const wm::Refresh& m) override { posted.push_back(Sent(type, m.Pack())); }
  void SendToTree(DWORD type, const wm::SelectTab& m) override { posted.push_back(Sent(type, m.Pack())); }
  void PostToDevicePane(const wm::Refresh& m) override { posted.push_back(Sent(0, m.Pack())); }
  void ClearDetailList() override { ++clearedLists; }
  void ShowDatePicker(bool start, int x, int y) override { pickers.emplace_back(start, x, y); }
  void ClearTimeFilter() override {}
  void ApplyLook(UINT look) override { looks.push_back(look); }
  void RunSettings() override {}
  void Synchronize() override { ++synchronizations; }
  bool CanSynchronize() override { return canSynchronize; }
  HRESULT StartParcelwing() override {
    ++parcelwing;
    return S_OK;
  }
};

class FakeDocument final : public IFrameDocument {
 public:
  std::u16string find;
  bool timeFilter = false;
  SYSTEMTIME start{}, end{};
  std::vector<std::u16string> calls;
  HRESULT findResult = S_OK;

  HRESULT SetFindText(const WCHAR* text) override {
    calls.emplace_back(text);
    // Every text is recorded, but the find text changes only when the configured result succeeds.
    if (SUCCEEDED(findResult)) find = text;
    return findResult;
  }
  bool GetFindText(std::u16string* text) override {
    *text = find;
    // Reports whether a find text is set.
    return !find.empty();
  }
  bool GetTimeFilter(SYSTEMTIME* s, SYSTEMTIME* e) override {
    *s = start;
    *e = end;
    // The start and end are copied even when no time filter is on.
    return timeFilter;
  }
};

// A tree control: items by handle (1, 2, ...), each with its parent, text and image.
class FakeTree final : public ITreeSink {
 public:
  struct Item {
    HTREEITEM parent;
    std::u16string text;
    int image;
    bool expanded = false;
  };
  std::map<HTREEITEM, Item> items;
  std::vector<HTREEITEM> order;
  HTREEITEM selected = 0;
  // Handles start at 1 because 0 means no item.
  HTREEITEM next = 1;
  // InsertItem returns 0 once this many items exist; SIZE_MAX never refuses.
  size_t failAfter = SIZE_MAX;  // inserts that succeed before the control refuses
  CBaseBar* bar = nullptr;      // told about selection changes, as the control would

  HTREEITEM InsertItem(HTREEITEM parent, const std::u16string& text, int image, _tagITEM_INFO*) override {
    // The count is of items now present, so deleting items makes room again.
    if (order.size() >= failAfter) return 0;
    items[next] = {parent, text, image};
    order.push_back(next);
    return next++;
  }
  void DeleteAllItems() override {
    items.clear();
    order.clear();
    // Clearing selects 0, which tells the bar only if an item was selected.
    Select(0);
  }
  void DeleteItem(HTREEITEM item) override {
    items.erase(item);
    // Only this item is removed; its children keep their entries.
    std::erase(order, item);
    if (selected == item) Select(0);
  }
  // at() throws for an unknown handle.
  void SetItemText(HTREEITEM item, const std::u16string& text) override { items.at(item).text = text; }
  void Expand(HTREEITEM item) override { items.at(item).expanded = true; }
  void SelectItem(HTREEITEM item) override { Select(item); }
  HTREEITEM SelectedItem() override { return selected; }
  void SetRedraw(bool) override {}

  // The bar hears only real changes, so selecting the current item again is silent.
  void Select(HTREEITEM item) {
    if (item == selected) return;
    selected = item;
    if (bar) bar->OnSelChanged();
  }
  // The item texts, top to bottom, children indented by two blanks per level.
  std::vector<std::u16string> Texts() const {
    std::vector<std::u16string> out;
    for (HTREEITEM item : order) {
      std::u16string indent;
      // Walks parents up to 0, adding two blanks per ancestor.
      for (HTREEITEM p = items.at(item).parent; p; p = items.at(p).parent) indent += u"  ";
      out.push_back(indent + items.at(item).text);
    }
    return out;
  }
  // The first item in insertion order whose text begins with the prefix, or 0 when none does.
  HTREEITEM Find(const std::u16string& prefix) const {
    for (HTREEITEM item : order)
      if (items.at(item).text.starts_with(prefix)) return item;
    return 0;
  }
};

class FakeFavorites final : public IFavoritesSource {
 public:
  std::vector<std::pair<std::u16string, LONG>> folders;  // name, id
  std::vector<_tagFAVORITE_FOLDER_DATA_INFO> counts;
  BOOL filter = FALSE;
  HRESULT deleteResult = S_OK;
  HRESULT lockResult = S_OK;     // what LockStorage answers (a failure holds nothing)
  HRESULT foldersResult = S_OK;  // what GetFavoriteFolders answers
  int locks = 0;
  int unlocks = 0;
  // Each FindFavoriteFolder call made while the counts show no lock outstanding.
  int unlockedLookups = 0;  // folder look-ups made without the storage lock

  HRESULT LockStorage(StorageLockMode) override {
    // A failed lock returns early without counting, so it needs no matching unlock.
    if (FAILED(lockResult)) return lockResult;
    ++locks;
    return S_OK;
  }
  HRESULT UnlockStorage(StorageLockMode) override {
    ++unlocks;
    return S_OK;
  }
  HRESULT GetFavoriteFolders(const WCHAR*, std::vector<std::u16string>* names) override {
    if (FAILED(foldersResult)) return foldersResult;
    for (const auto& folder : folders) names->push_back(folder.first);
    return S_OK;
  }
  LONG FindFavoriteFolder(const WCHAR*, const WCHAR* name) override {
    // The storage counts as unlocked when every lock has been matched by an unlock.
    if (locks == unlocks) ++unlockedLookups;
    // A null name gives 0, a name not found gives -1.
    if (!name) return 0;
    for (const auto& folder : folders)
      if (folder.first == name) return folder.second;
    return -1;
  }
  HRESULT GetFavoriteFolderInfos(const WCHAR*, std::vector<_tagFAVORITE_FOLDER_DATA_INFO>* infos) override {
    *infos = counts;
    return S_OK;
  }
  HRESULT DeleteFavoriteFolder(const WCHAR*, const WCHAR* name) override {
    if (FAILED(deleteResult)) return deleteResult;
    // Removes every folder with that name.
    std::erase_if(folders, [name](const auto& folder) { return folder.first == name; });
    return S_OK;
  }
  BOOL IsFilterActive() override { return filter; }
};

class FakeBarHost final : public IViewBarHost {
 public:
  FakeFavorites* document = nullptr;
  bool hasView = true;
  // An unset pair answers 0, since operator[] inserts it.
  std::map<std::pair<UINT, DWORD>, LONG> answers;  // (message, sub-view) -> count
  std::vector<SentMessage> toMain;
  std::vector<UINT> commands;

  IFavoritesSource* Document() override { return document; }
  bool HasView(DWORD) override { return hasView; }
  LONG SendToView(DWORD, const wm::GetTotal& m) override { return answers[{m.kId, m.value}]; }
  LONG SendToView(DWORD, const wm::GetRows& m) override { return answers[{m.kId, m.value}]; }
  void SendToMainWindow(const wm::SelectTab& m) override { toMain.push_back(Sent(0, m.Pack())); }
  void PostCommand(UINT id) override { commands.push_back(id); }
};

}  // namespace frame_test
