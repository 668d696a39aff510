// A storage wait sink that records its reports in order; `onBegin` runs at each begin (a test
// lets the other holder go there).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "account/storage_lock_wait.h"

namespace testing_support {

struct StorageWaitLog : IStorageWaitSink {
  std::vector<std::string> calls;
  std::function<void()> onBegin;
  void StorageWaitBegins() override {
    calls.push_back("wait begins");
    if (onBegin) onBegin();
  }
  void StorageWaitEnds() override { calls.push_back("wait ends"); }
};

}  // namespace testing_support
