// A new account's document for the view benchmarks: made in the storage, bound, its
// records written under one write scope, then bound again as after a sync.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "account/account_storage.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "main_program/doc/vantyx_doc.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/main_program/support/quiet_doc_sink.h"

namespace bench {

// The account "<prefix><size>@example.com"; `fill` writes its records under the scope
// and says whether it could. Null on any failure.
inline std::unique_ptr<CVantyxDoc> NewFilledDoc(IVantyxDocSink* sink, const std::u16string& prefix, long size,
                                                const std::function<bool(CVantyxDoc& doc)>& fill) {
  const std::u16string name = prefix + platform::Utf8ToUtf16(std::to_string(size)) + u"@example.com";
  std::filesystem::create_directories(platform::CommonDocumentsFolder());
  std::filesystem::create_directories(platform::UserHomeFolder() + "/Documents");
  if (FAILED(ServiceStorageCreateStorage(name.c_str(), u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr,
                                         u"/receive", u"code")))
    return nullptr;
  CallServiceStorageUninitialize();
  auto doc = std::make_unique<CVantyxDoc>(sink, name);
  if (FAILED(doc->BindStorage())) return nullptr;
  {
    auto storage = platform::ComPtr<IServiceStorage>::Attach(doc->GetStorage());
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    if (!fill(*doc) || FAILED(lock.Commit())) return nullptr;
  }
  if (FAILED(doc->BindStorage())) return nullptr;
  return doc;
}

}  // namespace bench
