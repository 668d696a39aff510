// What the document's parts share: IVantyxDocSink, through which they reach the frame and
// the views, the data source types they serve and the hints they send to the views.
#pragma once

#include <cstdint>

#include "account/storage_lock_wait.h"
#include "platform/base/types.h"

// What the document asks of the frame and the views. All calls but PostMessageBox and the
// storage wait's come on the GUI thread; PostMessageBox may come from a listener thread and
// must only queue; the storage wait's come on whichever thread waits for the account's lock
// (the GUI thread or a view's loader), and show nothing by default.
struct IVantyxDocSink : IStorageWaitSink {
  virtual void ShowServiceConnected() = 0;
  virtual void ShowServiceDisconnected() = 0;
  // The database was replaced under the program and does not hold the account: its
  // records are gone from the views, and a login binds it again.
  virtual void ShowAccountGone() {}
  // The synchronisation state as a string of the main program's table.
  virtual void SetSyncStatus(UINT stringId, const WCHAR* text) = 0;
  // Hints: DOC_HINT_FILTER, DOC_HINT_CONTACT.
  virtual void UpdateAllViews(intptr_t hint) = 0;
  // Posts the refresh message to the navigation panes (and the device pane); false
  // without a main window.
  virtual bool PostRefresh(intptr_t lParam) = 0;
  // Queues an information box for the GUI thread; never waits for it.
  virtual void PostMessageBox(UINT stringId, const WCHAR* text) = 0;
  void StorageWaitBegins() override {}
  void StorageWaitEnds() override {}

 protected:
  ~IVantyxDocSink() = default;
};

// Data source types.
enum : DWORD {
  DOC_SOURCE_SMS = 0,
  DOC_SOURCE_CALL_LOG = 1,
  DOC_SOURCE_CONTACT = 2,
  DOC_SOURCE_PROCESS_LOG = 3,
  DOC_SOURCE_ACTION_LOG = 4,
};

enum : int { DOC_HINT_FILTER = 1, DOC_HINT_CONTACT = 2 };
