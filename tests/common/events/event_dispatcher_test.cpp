/*
 * Tests CEventDispatcher, which delivers named events to registered handlers across threads and
 * processes. Each watched event name gets a kernel event named from the dispatcher name and the
 * event name, and a listener thread runs the handlers when it is signalled. Handlers write "<tag>
 * <name>" lines into a Recorder or similar context, and the tests wait for the lines they expect.
 * The tests cover registration rules and argument checks, re-initialising, failed kernel objects,
 * raises during busy handlers, starvation, removal while a handler is running, and re-entrant
 * calls and release. Cross-process cases drive the dispatcher_helper child over its line protocol
 * and read its "call" lines.
 */
#include "common/events/event_dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

using platform::ComPtr;
using testing_support::Ask;
using testing_support::ChildProcess;
using testing_support::Eventually;
using testing_support::Gate;
using testing_support::GiveOtherThreadsTime;
using testing_support::Recorder;
using testing_support::Signal;

namespace {

// What a handler records: "<tag> <event name>" plus " source" when the event had one.
std::string Describe(const char* tag, IEvent* event) {
  // Every expectation lacks " source", since events made through Raise are initialised with only a
  // dispatcher and a name.
  return std::string(tag) + " " + platform::Utf16ToUtf8(event->GetName()) + (event->GetSource() ? " source" : "");
}

// A and B are distinct functions, so the dispatcher treats them as different handlers even when
// they share one recorder.
HRESULT HandlerA(void* context, IEvent* event) {
  static_cast<Recorder*>(context)->Add(Describe("A", event));
  return S_OK;
}

HRESULT HandlerB(void* context, IEvent* event) {
  static_cast<Recorder*>(context)->Add(Describe("B", event));
  return S_OK;
}

// The gate holds a handler call in the middle so a test can act while the listener is busy.
struct GatedContext {
  Gate gate;
  Recorder recorder;
};

// Waits at the gate on its first call only.
HRESULT GatedHandler(void* context, IEvent* event) {
  auto* c = static_cast<GatedContext*>(context);
  if (c->recorder.Calls().empty()) c->gate.Arrive();
  // The call is recorded only after the gate, so the recorder stays empty until the test opens it.
  c->recorder.Add(Describe("G", event));
  return S_OK;
}

// EXPECT rather than ASSERT, because an ASSERT cannot return a value from this helper. A failed
// init is reported and the test goes on.
ComPtr<CEventDispatcher> NewDispatcher(const WCHAR* name) {
  auto d = ComPtr<CEventDispatcher>::Attach(new CEventDispatcher);
  EXPECT_EQ(d->InitEventDispatcher(name), S_OK);
  return d;
}

// Raise returns Dispatch's result. The event object is released when the ComPtr leaves scope after
// Dispatch returns.
HRESULT Raise(IEventDispatcher* d, const WCHAR* name) {
  auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  EXPECT_EQ(event->Initialize(d, name), S_OK);
  return d->Dispatch(event.Get());
}

// Opens the event without creating it, so the probe itself does not make the object exist.
bool KernelEventExists(const std::u16string& dispatcher, const std::u16string& event) {
  return platform::NamedEvent::OpenExisting(u"Global\\EventDistacher-" + dispatcher + u"-" + event) != nullptr;
}

// Waits until nobody holds the kernel event any more.
bool KernelEventVanishes(const std::u16string& dispatcher, const std::u16string& event) {
  // Checks that opening the event starts failing within Eventually's wait.
  return Eventually([&] { return !KernelEventExists(dispatcher, event); });
}

class EventDispatcherTest : public ::testing::Test {
 protected:
  // The kernel-object folder "run" is looked for under this per-test directory.
  testing_support::TempRoot m_root;
  Recorder m_recorder;
};

// The helper prints "ready" before it reads commands.
ChildProcess StartHelper() { return testing_support::StartReadyHelper("dispatcher_helper"); }

}  // namespace

TEST_F(EventDispatcherTest, HandlersRunInRegistrationOrderWithTheirNamesAndNoSource) {
  auto d = NewDispatcher(u"ServiceStorageManager");
  EXPECT_EQ(d->AddEventHandler(u"ServiceStorageEventSMS", HandlerA, &m_recorder), S_OK);
  // Names match case-insensitively, so the same handler under another case is a duplicate
  // (S_FALSE).
  EXPECT_EQ(d->AddEventHandler(u"SERVICESTORAGEEVENTSMS", HandlerA, &m_recorder), S_FALSE);
  // A different handler under another case is a new registration.
  EXPECT_EQ(d->AddEventHandler(u"servicestorageeventsms", HandlerB, &m_recorder), S_OK);
  EXPECT_EQ(d->IsEventRegistered(u"SERVICESTORAGEEVENTsms"), TRUE);
  EXPECT_EQ(d->IsEventRegistered(u"ServiceStorageEventContact"), FALSE);

  EXPECT_EQ(Raise(d.Get(), u"ServiceStorageEventSMS"), S_OK);
  // Each handler sees the name as it was registered, not as it was raised: B gets the lower-case
  // spelling.
  EXPECT_EQ(m_recorder.WaitFor(2),
            (std::vector<std::string>{"A ServiceStorageEventSMS", "B servicestorageeventsms"}));
}

TEST_F(EventDispatcherTest, RejectsMissingArguments) {
  auto d = NewDispatcher(u"ServiceStorageManager");
  auto unnamed = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  EXPECT_EQ(d->InitEventDispatcher(nullptr), E_INVALIDARG);
  EXPECT_EQ(d->AddEventHandler(nullptr, HandlerA, nullptr), E_INVALIDARG);
  EXPECT_EQ(d->AddEventHandler(u"E", nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(d->RemoveEventHandler(nullptr, HandlerA), E_INVALIDARG);
  EXPECT_EQ(d->RemoveEventHandler(u"E", nullptr), E_INVALIDARG);
  EXPECT_EQ(d->Dispatch(nullptr), E_INVALIDARG);
  // An event that was never initialised has no name and is refused.
  EXPECT_EQ(d->Dispatch(unnamed.Get()), E_INVALIDARG);
  EXPECT_EQ(d->IsEventRegistered(nullptr), FALSE);
}

TEST_F(EventDispatcherTest, RemovingLeavesTheEventWatchedButCallsNoMore) {
  auto d = NewDispatcher(u"ServiceStorageManager");
  ASSERT_EQ(d->AddEventHandler(u"E", HandlerA, &m_recorder), S_OK);
  ASSERT_EQ(d->AddEventHandler(u"F", HandlerB, &m_recorder), S_OK);
  // Removing a pair that was never registered gives S_FALSE, whether the handler or the name
  // differs.
  EXPECT_EQ(d->RemoveEventHandler(u"E", HandlerB), S_FALSE);
  EXPECT_EQ(d->RemoveEventHandler(u"G", HandlerA), S_FALSE);
  // Removal matches the name case-insensitively.
  EXPECT_EQ(d->RemoveEventHandler(u"e", HandlerA), S_OK);
  EXPECT_EQ(d->RemoveEventHandler(u"E", HandlerA), S_FALSE);
  // The name stays watched after its last handler is gone.
  EXPECT_EQ(d->IsEventRegistered(u"E"), TRUE);

  EXPECT_EQ(Raise(d.Get(), u"E"), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"F"), S_OK);
  // The raise of E finds no handler, so only F's call is recorded.
  EXPECT_EQ(m_recorder.WaitFor(1), (std::vector<std::string>{"B F"}));
}

TEST_F(EventDispatcherTest, InitAgainDropsEverything) {
  auto d = NewDispatcher(u"ServiceStorageManager");
  ASSERT_EQ(d->AddEventHandler(u"E", HandlerA, &m_recorder), S_OK);
  // Initialising again, even under the same name, drops the registrations.
  ASSERT_EQ(d->InitEventDispatcher(u"ServiceStorageManager"), S_OK);
  EXPECT_EQ(d->IsEventRegistered(u"E"), FALSE);
  // The kernel event for E goes away with the dropped registration.
  EXPECT_FALSE(KernelEventExists(u"ServiceStorageManager", u"E"));

  ASSERT_EQ(d->AddEventHandler(u"F", HandlerB, &m_recorder), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"E"), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"F"), S_OK);
  // E is no longer watched, so its raise runs nothing.
  EXPECT_EQ(m_recorder.WaitFor(1), (std::vector<std::string>{"B F"}));
}

TEST_F(EventDispatcherTest, ARaiseNobodyWatchesLeavesNothingSignalled) {
  auto d = NewDispatcher(u"ServiceStorageManager");
  EXPECT_EQ(Raise(d.Get(), u"ServiceStorageManagerEventCreate"), S_OK);
  // No kernel event is created for a name nobody watches.
  EXPECT_FALSE(KernelEventExists(u"ServiceStorageManager", u"ServiceStorageManagerEventCreate"));

  // Watching it afterwards finds it clear.
  ASSERT_EQ(d->AddEventHandler(u"ServiceStorageManagerEventCreate", HandlerA, &m_recorder), S_OK);
  // Probe acts as a marker. Once B has run for it, the listener has had its chance to see any
  // pending signal.
  ASSERT_EQ(d->AddEventHandler(u"Probe", HandlerB, &m_recorder), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"Probe"), S_OK);
  EXPECT_EQ(m_recorder.WaitFor(1), (std::vector<std::string>{"B Probe"}));
  GiveOtherThreadsTime();
  // After the extra time, A has still not run, so the earlier raise left no signal behind.
  EXPECT_EQ(m_recorder.Calls().size(), 1u);
}

TEST_F(EventDispatcherTest, WithoutInitHandlersAreKeptButNeverCalled) {
  auto d = ComPtr<CEventDispatcher>::Attach(new CEventDispatcher);
  EXPECT_EQ(d->AddEventHandler(u"E", HandlerA, &m_recorder), S_OK);
  EXPECT_EQ(d->AddEventHandler(u"e", HandlerA, &m_recorder), S_FALSE);
  EXPECT_EQ(d->AddEventHandler(u"E", HandlerB, &m_recorder), S_OK);
  EXPECT_EQ(d->IsEventRegistered(u"e"), TRUE);
  EXPECT_EQ(d->IsEventRegistered(u"Other"), FALSE);
  // The raise is accepted and goes nowhere: no kernel object is made, no handler runs
  // (there is no listener thread to run one).
  EXPECT_EQ(Raise(d.Get(), u"E"), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"Other"), S_OK);
  // No "run" folder under the temp root shows that no kernel object was made.
  EXPECT_FALSE(std::filesystem::exists(m_root / "run"));
  EXPECT_TRUE(m_recorder.Calls().empty());
  EXPECT_EQ(d->RemoveEventHandler(u"E", HandlerA), S_OK);
  EXPECT_EQ(d->RemoveEventHandler(u"E", HandlerA), S_FALSE);
  EXPECT_EQ(d->IsEventRegistered(u"E"), TRUE);  // the watched name stays, as after any removal

  // Initialising starts over: the entries kept so far are dropped.
  ASSERT_EQ(d->InitEventDispatcher(u"ServiceStorageManager"), S_OK);
  EXPECT_EQ(d->IsEventRegistered(u"E"), FALSE);
  // The handler kept before init was dropped, so removing it finds nothing.
  EXPECT_EQ(d->RemoveEventHandler(u"E", HandlerB), S_FALSE);
}

TEST_F(EventDispatcherTest, AddingAgainRetriesAKernelEventThatFailed) {
  // A file where a folder of the kernel-object directory should be.
  const std::string blocker = m_root / "run";
  FILE* f = fopen(blocker.c_str(), "w");
  ASSERT_TRUE(f);
  fclose(f);

  auto d = NewDispatcher(u"ServiceStorageManager");
  // The kernel event cannot be made, so the add fails and the name is not watched.
  EXPECT_EQ(d->AddEventHandler(u"E", HandlerA, &m_recorder), E_FAIL);
  EXPECT_EQ(d->IsEventRegistered(u"E"), FALSE);
  // A raise of a name whose kernel event could not be made reports the failure.
  EXPECT_EQ(Raise(d.Get(), u"E"), E_FAIL);

  ASSERT_EQ(unlink(blocker.c_str()), 0);
  // The handler pair was kept despite the failure, hence S_FALSE. The kernel event is retried and
  // made this time, so the name becomes watched.
  EXPECT_EQ(d->AddEventHandler(u"E", HandlerA, &m_recorder), S_FALSE);  // registered before
  EXPECT_EQ(d->IsEventRegistered(u"E"), TRUE);
  EXPECT_EQ(Raise(d.Get(), u"E"), S_OK);
  EXPECT_EQ(m_recorder.WaitFor(1), (std::vector<std::string>{"A E"}));
}

TEST_F(EventDispatcherTest, ARaiseDuringABusyHandlerIsDelivered) {
  GatedContext context;
  auto d = NewDispatcher(u"ServiceStorageManager");
  ASSERT_EQ(d->AddEventHandler(u"E", GatedHandler, &context), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"E"), S_OK);
  // The first call now waits at the gate while the listener is busy.
  ASSERT_TRUE(context.gate.WaitArrived());
  // This raise comes while the listener is inside the handler and must not be lost.
  EXPECT_EQ(Raise(d.Get(), u"E"), S_OK);
  context.gate.Open();
  // Both raises produce a call once the gate opens.
  EXPECT_EQ(context.recorder.WaitFor(2), (std::vector<std::string>{"G E", "G E"}));
}

// An event whose handler raises it again at once, until the quiet event has been seen or
// the storm has lasted its time.
struct Storm {
  // `end` caps the storm at five seconds. `busy` counts Busy calls, `over` marks that the storm
  // stopped, and `overWhenQuiet` is the value `over` had when Quiet ran.
  IEventDispatcher* dispatcher = nullptr;
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::atomic<int> busy{0};
  std::atomic<bool> over{false};
  std::atomic<bool> quietSeen{false};
  std::atomic<bool> overWhenQuiet{false};
};

HRESULT StormHandler(void* context, IEvent*) {
  auto* storm = static_cast<Storm*>(context);
  ++storm->busy;
  // The storm stops once Quiet has run or time is up, so the test ends even if Quiet were starved.
  if (storm->quietSeen || std::chrono::steady_clock::now() >= storm->end) {
    storm->over = true;
    return S_OK;
  }
  auto again = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  // Each call raises Busy again from inside the handler, keeping its event signalled.
  if (SUCCEEDED(again->Initialize(storm->dispatcher, u"Busy"))) storm->dispatcher->Dispatch(again.Get());
  return S_OK;
}

HRESULT QuietHandler(void* context, IEvent*) {
  auto* storm = static_cast<Storm*>(context);
  // Takes a snapshot before setting quietSeen, so the value is not changed by a Busy call that
  // sees quietSeen afterwards.
  storm->overWhenQuiet = storm->over.load();
  storm->quietSeen = true;
  return S_OK;
}

TEST_F(EventDispatcherTest, AnEventRaisedWithoutPauseDoesNotStarveTheOthers) {
  Storm storm;
  auto d = NewDispatcher(u"ServiceStorageManager");
  storm.dispatcher = d.Get();
  ASSERT_EQ(d->AddEventHandler(u"Busy", StormHandler, &storm), S_OK);
  ASSERT_EQ(d->AddEventHandler(u"Quiet", QuietHandler, &storm), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"Busy"), S_OK);
  // Ten calls show the storm is running before Quiet is raised.
  ASSERT_TRUE(Eventually([&] { return storm.busy >= 10; }));
  EXPECT_EQ(Raise(d.Get(), u"Quiet"), S_OK);
  ASSERT_TRUE(Eventually([&] { return storm.quietSeen.load(); }));
  // Seen while the storm still raged, not only once it was over.
  EXPECT_FALSE(storm.overWhenQuiet.load());
  // Removal waits for a call in progress, as the next test shows. Removing both handlers before
  // storm and d leave scope stops them from touching storm afterwards.
  d->RemoveEventHandler(u"Busy", StormHandler);
  d->RemoveEventHandler(u"Quiet", QuietHandler);
}

TEST_F(EventDispatcherTest, RemoveWaitsForTheHandlerCallInProgress) {
  GatedContext context;
  auto d = NewDispatcher(u"ServiceStorageManager");
  ASSERT_EQ(d->AddEventHandler(u"E", GatedHandler, &context), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"E"), S_OK);
  ASSERT_TRUE(context.gate.WaitArrived());
  // Removal runs on another thread, since it blocks while the gated call is in progress.
  auto removed = std::async(std::launch::async, [&] { return d->RemoveEventHandler(u"E", GatedHandler); });
  GiveOtherThreadsTime();
  // A zero-length wait that times out means the removal is still blocked.
  EXPECT_EQ(removed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  context.gate.Open();
  // Opening the gate lets the call finish, and only then does the removal return.
  EXPECT_EQ(removed.get(), S_OK);
  EXPECT_EQ(context.recorder.Calls().size(), 1u);  // the call had finished
}

namespace {

struct SelfRemoving {
  IEventDispatcher* dispatcher;
  Recorder recorder;
};

HRESULT RemoveSelf(void* context, IEvent* event) {
  auto* c = static_cast<SelfRemoving*>(context);
  // The handler removes itself inside its own call and records the HRESULT. "0" (S_OK) shows the
  // removal did not block on the call it was made from.
  c->recorder.Add(Describe("S", event) + " " + std::to_string(c->dispatcher->RemoveEventHandler(u"E", RemoveSelf)));
  return S_OK;
}

}  // namespace

TEST_F(EventDispatcherTest, AHandlerMayCallBackIntoItsDispatcher) {
  auto d = NewDispatcher(u"ServiceStorageManager");
  SelfRemoving context{d.Get(), {}};
  ASSERT_EQ(d->AddEventHandler(u"E", RemoveSelf, &context), S_OK);
  ASSERT_EQ(d->AddEventHandler(u"F", HandlerA, &context.recorder), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"E"), S_OK);
  EXPECT_EQ(context.recorder.WaitFor(1), (std::vector<std::string>{"S E 0"}));
  EXPECT_EQ(Raise(d.Get(), u"E"), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"F"), S_OK);
  // "S E" appears only once, so E's second raise found no handler left.
  EXPECT_EQ(context.recorder.WaitFor(2), (std::vector<std::string>{"S E 0", "A F"}));
}

namespace {

// A handler that waits for an account mutex held by a thread that raises a second event
// on the same dispatcher before letting the mutex go.
struct MutexWaiter {
  platform::NamedMutex* mutex;
  Signal entered;
  Recorder recorder;
};

HRESULT LockingHandler(void* context, IEvent* event) {
  auto* c = static_cast<MutexWaiter*>(context);
  // Signals before taking the mutex, so the test knows the handler is about to block on it.
  c->entered.Set();
  c->mutex->Lock();
  c->recorder.Add(Describe("L", event));
  c->mutex->Unlock();
  return S_OK;
}

HRESULT PlainHandler(void* context, IEvent* event) {
  static_cast<MutexWaiter*>(context)->recorder.Add(Describe("P", event));
  return S_OK;
}

}  // namespace

TEST_F(EventDispatcherTest, AHandlerWaitingForAMutexDoesNotBlockTheMutexHoldersRaise) {
  auto mutex = platform::NamedMutex::OpenOrCreate(u"Global\\ServiceStorage-Vantyx-a@b.c");
  ASSERT_TRUE(mutex);
  MutexWaiter context{mutex.get(), {}, {}};
  auto d = NewDispatcher(u"a@b.c");
  ASSERT_EQ(d->AddEventHandler(u"ServiceStorageEventSynchronzeAll", LockingHandler, &context), S_OK);
  ASSERT_EQ(d->AddEventHandler(u"ServiceStorageEventContact", PlainHandler, &context), S_OK);

  // The test thread holds the mutex before the handler tries to take it.
  ASSERT_EQ(mutex->Lock(), platform::WAIT_OBJECT_0);
  EXPECT_EQ(Raise(d.Get(), u"ServiceStorageEventSynchronzeAll"), S_OK);
  ASSERT_TRUE(context.entered.Wait());  // the handler now waits for the mutex
  // Raised while the listener is blocked on the mutex the raising thread holds. The raise must
  // return rather than wait for the listener, or neither thread could go on.
  EXPECT_EQ(Raise(d.Get(), u"ServiceStorageEventContact"), S_OK);
  EXPECT_TRUE(mutex->Unlock());
  // After the unlock, the mutex handler finishes first and the plain handler runs next.
  EXPECT_EQ(context.recorder.WaitFor(2), (std::vector<std::string>{"L ServiceStorageEventSynchronzeAll",
                                                                  "P ServiceStorageEventContact"}));
}

TEST_F(EventDispatcherTest, ReleasedWhileItsListenerIsInAHandler) {
  GatedContext context;
  // A raw pointer, because the test gives up the only reference itself with Release below.
  auto* d = new CEventDispatcher;
  ASSERT_EQ(d->InitEventDispatcher(u"ServiceStorageManager"), S_OK);
  ASSERT_EQ(d->AddEventHandler(u"E", GatedHandler, &context), S_OK);
  EXPECT_EQ(Raise(d, u"E"), S_OK);
  ASSERT_TRUE(context.gate.WaitArrived());
  EXPECT_EQ(d->Release(), 0u);  // gives the listener its time, then leaves it
  context.gate.Open();
  // The listener finishes its call and ends; the kernel event goes with it.
  EXPECT_TRUE(KernelEventVanishes(u"ServiceStorageManager", u"E"));
  // Exactly one call: releasing did not cut short the call in progress or start another.
  EXPECT_EQ(context.recorder.Calls().size(), 1u);
}

namespace {

struct LastReference {
  IEventDispatcher* dispatcher;
  Signal done;
};

HRESULT ReleaseDispatcher(void* context, IEvent*) {
  auto* c = static_cast<LastReference*>(context);
  // The last reference is dropped on the listener thread inside the handler. done is set
  // afterwards, so the context must outlive the dispatcher, and it does, since it lives on the
  // test's stack.
  c->dispatcher->Release();
  c->done.Set();
  return S_OK;
}

}  // namespace

TEST_F(EventDispatcherTest, ReleasedForTheLastTimeInItsOwnHandler) {
  auto* d = new CEventDispatcher;
  LastReference context{d, {}};
  ASSERT_EQ(d->InitEventDispatcher(u"ServiceStorageManager"), S_OK);
  ASSERT_EQ(d->AddEventHandler(u"E", ReleaseDispatcher, &context), S_OK);
  EXPECT_EQ(Raise(d, u"E"), S_OK);
  ASSERT_TRUE(context.done.Wait());
  // Destroying the dispatcher from its own handler still removes its kernel event.
  EXPECT_TRUE(KernelEventVanishes(u"ServiceStorageManager", u"E"));
}

TEST_F(EventDispatcherTest, RaisesReachTheHandlersOfEveryProcess) {
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "init ServiceStorageManager"), "hr 0");
  ASSERT_EQ(Ask(child, "add ServiceStorageManagerEventCreate first"), "hr 0");
  ASSERT_EQ(Ask(child, "add SERVICESTORAGEMANAGEREVENTCREATE second"), "hr 0");
  // The child reports S_FALSE as "hr 1" for the duplicate first handler.
  ASSERT_EQ(Ask(child, "add ServiceStorageManagerEventCreate first"), "hr 1");

  auto d = NewDispatcher(u"ServiceStorageManager");
  ASSERT_EQ(d->AddEventHandler(u"ServiceStorageManagerEventCreate", HandlerA, &m_recorder), S_OK);

  // Raised here: both processes' handlers run, the child's in registration order.
  EXPECT_EQ(Raise(d.Get(), u"ServiceStorageManagerEventCreate"), S_OK);
  // The trailing 1 means the child's event had no source. Each line carries the name as that
  // handler registered it.
  EXPECT_EQ(child.ReadLine().value_or(""), "call first ServiceStorageManagerEventCreate 1");
  EXPECT_EQ(child.ReadLine().value_or(""), "call second SERVICESTORAGEMANAGEREVENTCREATE 1");
  EXPECT_EQ(m_recorder.WaitFor(1), (std::vector<std::string>{"A ServiceStorageManagerEventCreate"}));

  // Raised in the child: the same. Its answer and its listener's lines may interleave.
  ASSERT_TRUE(child.WriteLine("dispatch ServiceStorageManagerEventCreate"));
  std::vector<std::string> calls;
  bool answered = false;
  // Three lines are read, the command's answer and two calls, in whatever order they arrive.
  for (int i = 0; i < 3; ++i) {
    std::string line = child.ReadLine().value_or("");
    if (line == "hr 0") answered = true;
    else calls.push_back(line);
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(calls, (std::vector<std::string>{"call first ServiceStorageManagerEventCreate 1",
                                             "call second SERVICESTORAGEMANAGEREVENTCREATE 1"}));
  // This process's handler runs again for the child's raise.
  EXPECT_EQ(m_recorder.WaitFor(2),
            (std::vector<std::string>{"A ServiceStorageManagerEventCreate", "A ServiceStorageManagerEventCreate"}));
  EXPECT_EQ(Ask(child, "quit"), "bye");
}

TEST_F(EventDispatcherTest, ARaiseWhileAnotherProcessIsBusyReachesIt) {
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "init a@b.c"), "hr 0");
  ASSERT_EQ(Ask(child, "add ServiceStorageEventSMS first"), "hr 0");
  ASSERT_EQ(Ask(child, "busy ServiceStorageEventSMS"), "armed");

  // This process watches too and resets the event as soon as its handler ran.
  auto d = NewDispatcher(u"a@b.c");
  ASSERT_EQ(d->AddEventHandler(u"ServiceStorageEventSMS", HandlerA, &m_recorder), S_OK);
  EXPECT_EQ(Raise(d.Get(), u"ServiceStorageEventSMS"), S_OK);
  // The child's handler is now blocked waiting for "go".
  ASSERT_EQ(child.ReadLine().value_or(""), "busy");
  ASSERT_EQ(m_recorder.WaitFor(1).size(), 1u);
  // A second raise while the child is still busy, after this process has already handled and reset
  // the first one.
  EXPECT_EQ(Raise(d.Get(), u"ServiceStorageEventSMS"), S_OK);
  ASSERT_EQ(m_recorder.WaitFor(2).size(), 2u);

  ASSERT_TRUE(child.WriteLine("go"));
  EXPECT_EQ(child.ReadLine().value_or(""), "call first ServiceStorageEventSMS 1");
  // Both raises reach the child: its handler runs twice once it is let go.
  EXPECT_EQ(child.ReadLine().value_or(""), "call first ServiceStorageEventSMS 1");
  EXPECT_EQ(Ask(child, "quit"), "bye");
}
