// CVantyxCallLogView: the data view of the account's call log. Tabs: 0 all, 1 received,
// 2 placed, 3 missed, 4 conversations (grid), 5 and 6 favourites, 7 recycle bin. A stored
// call type names a type when the type's name begins with it, without regard to case.
#pragma once

#include "common/vocabulary/record_fields.h"
#include "main_program/views/record_view.h"

enum : int { CALL_TYPE_NONE = -1, CALL_TYPE_RECEIVED = 0, CALL_TYPE_PLACED = 1, CALL_TYPE_MISSED = 2 };

// The type a stored text names: the first of received, placed, missed whose name begins
// with the whole text (A-Z folded); none for an empty text.
int CallTypeOf(const std::u16string& text);
// "hh:mm:ss" of a duration in seconds.
std::u16string FormatCallDuration(UINT seconds);

class CVantyxCallLogView final : public CRecordView {
 public:
  static const RecordViewTraits kTraits;

  explicit CVantyxCallLogView(IDataViewDocument* doc);
  // The loaders call this class's overrides: they end before it does.
  ~CVantyxCallLogView() override { StopLoaders(); }

  UINT ContextMenuOf(DWORD tab) const override;
  const CommandStrings* Commands() const override;

 protected:
  bool TabKeeps(DWORD tab, IDataBaseReadOnly* database, bool hasFolder, LONG folder, bool marked) override;
  int KindImage(IDataBaseReadOnly* database) override;
  HRESULT GroupRow(IDataBaseReadOnly* database, const std::u16string& timeText, DataViewGridRow* row) override;
  bool SpecialText(IDataBaseReadOnly* database, RECORD_FIELD field, std::u16string* text) override;
};
