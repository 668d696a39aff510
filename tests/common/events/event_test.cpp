/*
 * Checks CEvent's name, its hold on the source and the interfaces it answers. Initialize keeps its
 * own copy of the name and takes a reference on the source. A later Initialize, or the event's
 * final Release, lets that source go. QueryInterface answers only IEvent and IUnknown.
 */
#include "common/events/event.h"

#include <gtest/gtest.h>

#include "common/events/event_dispatcher.h"
#include "platform/base/wstr.h"

namespace {

// The current reference count of an object, read through AddRef/Release.
ULONG Refs(IUnknown* p) {
  // AddRef raises the count by one and Release takes it back, so Release's return is the count as
  // it stood before the call.
  p->AddRef();
  return p->Release();
}

}  // namespace

TEST(CEvent, InitializeCopiesTheNameHoldsTheSourceAndClearsTheParameters) {
  auto* source = new CEventDispatcher;
  auto* event = new Utility::CEvent;
  EXPECT_EQ(event->GetName(), nullptr);
  EXPECT_EQ(event->Initialize(source, nullptr), E_INVALIDARG);

  std::u16string name = u"ServiceStorageEventSMS";
  ASSERT_EQ(event->Initialize(source, name.c_str()), S_OK);
  // Changing the caller's buffer after Initialize leaves the event's name as it was, so the name
  // was copied and not pointed to.
  name[0] = u'X';
  EXPECT_EQ(platform::WStrCmp(event->GetName(), u"ServiceStorageEventSMS"), 0);
  EXPECT_EQ(event->GetSource(), source);
  // Two references: the test's own from new and the event's.
  EXPECT_EQ(Refs(source), 2u);
  EXPECT_EQ(event->GetParam1(), 0u);
  EXPECT_EQ(event->GetParam2(), 0u);

  // Again with its own name and no source: the previous source is let go.
  ASSERT_EQ(event->Initialize(nullptr, event->GetName()), S_OK);
  EXPECT_EQ(platform::WStrCmp(event->GetName(), u"ServiceStorageEventSMS"), 0);
  EXPECT_EQ(event->GetSource(), nullptr);
  EXPECT_EQ(Refs(source), 1u);

  event->SetSource(source);
  EXPECT_EQ(Refs(source), 2u);
  event->Release();  // the last reference lets the source go
  EXPECT_EQ(Refs(source), 1u);
  source->Release();
}

TEST(CEvent, AnswersItsInterfacesOnly) {
  auto* event = new Utility::CEvent;
  void* out = nullptr;
  EXPECT_EQ(event->QueryInterface(IID_IEvent, nullptr), E_INVALIDARG);
  ASSERT_EQ(event->QueryInterface(IID_IEvent, &out), S_OK);
  EXPECT_EQ(out, static_cast<IEvent*>(event));
  static_cast<IEvent*>(out)->Release();
  ASSERT_EQ(event->QueryInterface(IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  // A refused interface sets the out pointer to null instead of leaving the IUnknown from the
  // query before.
  EXPECT_EQ(event->QueryInterface(IID_IEventDispatcher, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(event->Release(), 0u);
}
