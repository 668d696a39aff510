/*
 * Checks that a block storage created on an in-memory stream answers a query for the event
 * dispatcher with the same object. Handlers added through the dispatcher therefore show in the
 * storage's registration check, and the dispatcher's own reference keeps the object usable after
 * the storage pointer is dropped.
 */
#include <gtest/gtest.h>

#include "common/streams/stream_buffer.h"
#include "storage/engine/blocks/block_storage.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;

// Event handler that counts its calls in the int that its context points to; no event fires here,
// so the count must stay at zero.
HRESULT Count(void* context, IEvent*) {
  ++*static_cast<int*>(context);
  return S_OK;
}

TEST(BlockStorageDispatcher, AnswersAsADispatcherSharingTheStoragesCount) {
  testing_support::TempRoot root;
  auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  ASSERT_EQ(stream->InitData(0), S_OK);
  // Twenty zero bytes stand in front of the storage, so CreateBlockStorage places its header after
  // them.
  BYTE header[20] = {};
  ASSERT_EQ(stream->Write(header, sizeof(header)), sizeof(header));
  DWORD offset = 0;
  IBlockStorage* raw = nullptr;
  ASSERT_EQ(CreateBlockStorage(stream.Get(), &offset, &raw), S_OK);
  auto storage = ComPtr<IBlockStorage>::Attach(raw);

  void* out = nullptr;
  ASSERT_EQ(storage->QueryInterface(IID_IEventDispatcher, &out), S_OK);
  auto dispatcher = ComPtr<IEventDispatcher>::Attach(static_cast<IEventDispatcher*>(out));
  // Comparing both pointers as IUnknown shows that the two interfaces are one object.
  EXPECT_EQ(static_cast<IUnknown*>(dispatcher.Get()), static_cast<IUnknown*>(storage.Get()));

  int calls = 0;
  EXPECT_FALSE(storage->IsEventRegistered(u"SomeEvent"));
  EXPECT_TRUE(SUCCEEDED(dispatcher->AddEventHandler(u"SomeEvent", Count, &calls)));
  EXPECT_TRUE(storage->IsEventRegistered(u"SomeEvent"));
  EXPECT_EQ(storage->RemoveEventHandler(u"SomeEvent", Count), S_OK);
  // A second removal finds no handler and reports S_FALSE rather than an error.
  EXPECT_EQ(storage->RemoveEventHandler(u"SomeEvent", Count), S_FALSE);

  storage = nullptr;  // the dispatcher's reference keeps the storage alive
  EXPECT_TRUE(dispatcher->IsEventRegistered(u"SomeEvent"));  // the kernel event stays watched
  EXPECT_EQ(calls, 0);
}

}  // namespace
