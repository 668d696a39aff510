// The servlet's contact synchronisation reply on arbitrary bytes: no crash, no undefined
// behaviour, and what ParseContactReply hands out keeps the promises of contact_reply.h:
// a refused reply is empty, and an accepted one sorts every named entry by its kind.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "service_provider/sync/contact_reply.h"
#include "service_provider/sync/sync_servlet.h"

using fuzz::Check;

namespace {

void CheckChanges(const std::vector<CONTACT_REPLY_CHANGE>& changes, ContactReplyKind kind) {
  for (const CONTACT_REPLY_CHANGE& change : changes) {
    Check(change.kind == kind);
    Check(!change.displayName.empty() && change.displayName.size() <= kSyncReplyMaxBase64Chars);
    Check(!change.nameRemoved || kind == ContactReplyKind::Delete);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CONTACT_REPLY reply;
  reply.version = 1;
  reply.entries = 1;
  const HRESULT hr = ParseContactReply(data, size, &reply);
  Check(hr == S_OK || hr == E_FAIL || hr == E_OUTOFMEMORY);
  if (FAILED(hr)) {
    Check(reply.version == 0 && reply.entries == 0);
    Check(reply.deletions.empty() && reply.additions.empty() && reply.updates.empty());
    return 0;
  }
  Check(reply.entries <= kSyncReplyMaxItems);
  Check(reply.deletions.size() + reply.additions.size() + reply.updates.size() <= reply.entries);
  CheckChanges(reply.deletions, ContactReplyKind::Delete);
  CheckChanges(reply.additions, ContactReplyKind::Add);
  CheckChanges(reply.updates, ContactReplyKind::Update);
  return 0;
}
