// CVantyxSMSView: the data view of the account's SMS. Tabs: 0 all, 1 inbox, 2 outbox,
// 3 conversations (grid), 4 and 5 favourites, 6 recycle bin. Direction "R" (any case) is
// received, any other text sent; a message without a number is shown nowhere.
#pragma once

#include <functional>

#include "common/vocabulary/record_fields.h"
#include "main_program/views/record_view.h"

// What the detail pane shows of one message.
struct SmsDetail {
  std::u16string number;
  std::u16string direction;
  std::u16string name;
  std::u16string time;
  std::u16string text;
};

class CVantyxSMSView final : public CRecordView {
 public:
  static const RecordViewTraits kTraits;

  explicit CVantyxSMSView(IDataViewDocument* doc);
  // The loaders call this class's overrides: they end before it does.
  ~CVantyxSMSView() override { StopLoaders(); }

  // Where SelectItem puts a message (the main frame's detail pane).
  void SetDetailSink(std::function<void(const SmsDetail&)> sink) { m_detailSink = std::move(sink); }

  void OnUpdate(intptr_t hint) override;
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Puts the row's message into the detail pane and shows the pane.
  HRESULT SelectItem(DWORD tab, DWORD row, SmsDetail* detail = nullptr);
  bool CanCopy() override;
  UINT ContextMenuOf(DWORD tab) const override;
  const CommandStrings* Commands() const override;

 protected:
  bool TabKeeps(DWORD tab, IDataBaseReadOnly* database, bool hasFolder, LONG folder, bool marked) override;
  int KindImage(IDataBaseReadOnly* database) override;
  HRESULT GroupRow(IDataBaseReadOnly* database, const std::u16string& timeText, DataViewGridRow* row) override;
  void OnCreatingTabs() override;

 private:
  std::function<void(const SmsDetail&)> m_detailSink;
};
