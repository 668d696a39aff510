// A document sink that ignores every report: for tests whose document reports nothing
// they look at.
#pragma once

#include "main_program/doc/vantyx_doc.h"

namespace testing_support {

class QuietDocSink : public IVantyxDocSink {
 public:
  void ShowServiceConnected() override {}
  void ShowServiceDisconnected() override {}
  void SetSyncStatus(UINT, const WCHAR*) override {}
  void UpdateAllViews(intptr_t) override {}
  bool PostRefresh(intptr_t) override { return true; }
  void PostMessageBox(UINT, const WCHAR*) override {}
};

}  // namespace testing_support
