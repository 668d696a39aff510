// CRecordCommands: the command handling of the SMS and call-log views over the record
// commands of CDataView: which commands the view handles, their enabling rules, and what
// each runs, with the view's CSV import. CRecordView owns one and forwards to it.
//
// Lock rule: called on the GUI thread without the views' lock; the record commands take
// it and the storage lock themselves (see CDataViewCommands).
#pragma once

#include "platform/base/types.h"

class CRecordView;

class CRecordCommands {
 public:
  explicit CRecordCommands(CRecordView& view) : m_view(view) {}
  CRecordCommands(const CRecordCommands&) = delete;
  CRecordCommands& operator=(const CRecordCommands&) = delete;

  // The enabling rule of a command on the current tab. The contact rule reads the storage.
  bool IsCommandEnabled(UINT id);
  static bool HandlesCommand(UINT id);
  // False when the view has no handler for the command.
  bool OnCommand(UINT id);
  // The duplicate index, the import wizard, then a synchronisation.
  void Import();

 private:
  CRecordView& m_view;
};
