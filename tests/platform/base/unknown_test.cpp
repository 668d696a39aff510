/*
 * Checks platform::AnswerQueryInterface through CTest, an object whose interfaces chain
 * ITestDerived to ITestBase to IUnknown and whose QueryInterface forwards to the helper. A known
 * IID hands out the object pointer and adds one reference. An unknown IID nulls the out-pointer
 * and returns E_NOINTERFACE. A null out-pointer returns the class's chosen result and leaves the
 * count alone. The last test calls the helper directly with an empty IID list and no null-result
 * argument.
 */
#include "platform/base/unknown.h"

#include <gtest/gtest.h>

namespace {

// The three IIDs differ only in their last digit; IID_IOther is never in CTest's list, so it plays
// an interface the object lacks.
constexpr IID IID_ITestBase = platform::MakeGuid("{3F1C2B7A-0D44-4E2B-9A61-5B7E0C9D2A11}");
constexpr IID IID_ITestDerived = platform::MakeGuid("{3F1C2B7A-0D44-4E2B-9A61-5B7E0C9D2A12}");
constexpr IID IID_IOther = platform::MakeGuid("{3F1C2B7A-0D44-4E2B-9A61-5B7E0C9D2A13}");

struct ITestBase : IUnknown {};
struct ITestDerived : ITestBase {};

// Answers IUnknown, ITestBase and ITestDerived with one pointer; the null out-pointer result is chosen.
class CTest : public ITestDerived {
 public:
  // nullOut is what QueryInterface returns when the out-pointer is null; the tests pass
  // E_INVALIDARG or E_POINTER.
  explicit CTest(HRESULT nullOut) : m_nullOut(nullOut) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return platform::AnswerQueryInterface<ITestDerived>(this, iid, out, {IID_ITestBase, IID_ITestDerived},
                                                        m_nullOut);
  }
  ULONG AddRef() override { return m_cRef.Increment(); }
  // Returns the decremented count and frees nothing, so a test can still read References() after
  // each Release.
  ULONG Release() override { return m_cRef.Decrement(); }  // lives on the stack
  LONG References() const { return m_cRef.Value(); }

 private:
  platform::RefCount m_cRef;
  HRESULT m_nullOut;
};

TEST(AnswerQueryInterface, HandsOutTheObjectWithOneNewReference) {
  CTest object(E_INVALIDARG);
  for (const IID& iid : {IID_IUnknown, IID_ITestBase, IID_ITestDerived}) {
    void* out = nullptr;
    ASSERT_EQ(object.QueryInterface(iid, &out), S_OK);
    EXPECT_EQ(out, static_cast<ITestDerived*>(&object));
    // With no query outstanding the count reads 1, as the unknown-IID test shows, and a successful
    // query adds one to make 2. The Release at the end of the loop body brings it back to 1 before
    // the next IID.
    EXPECT_EQ(object.References(), 2);
    static_cast<IUnknown*>(out)->Release();
  }
}

TEST(AnswerQueryInterface, UnknownIidClearsTheOutPointerAndAddsNoReference) {
  CTest object(E_INVALIDARG);
  int junk = 0;
  // out first points at a local so the test can see the helper overwrite it with null rather than
  // leave it as it was.
  void* out = &junk;
  EXPECT_EQ(object.QueryInterface(IID_IOther, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object.References(), 1);
}

TEST(AnswerQueryInterface, NullOutPointerGivesTheClassesResult) {
  for (HRESULT nullOut : {E_INVALIDARG, E_POINTER}) {
    CTest object(nullOut);
    EXPECT_EQ(object.QueryInterface(IID_ITestBase, nullptr), nullOut);
    EXPECT_EQ(object.QueryInterface(IID_IOther, nullptr), nullOut);
    EXPECT_EQ(object.References(), 1);
  }
}

TEST(AnswerQueryInterface, WithoutFurtherIidsAnswersOnlyIUnknown) {
  CTest object(E_INVALIDARG);
  void* out = nullptr;
  ASSERT_EQ(platform::AnswerQueryInterface<IUnknown>(&object, IID_IUnknown, &out, {}), S_OK);
  EXPECT_EQ(out, static_cast<IUnknown*>(&object));
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(platform::AnswerQueryInterface<IUnknown>(&object, IID_ITestBase, &out, {}), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Without a null-result argument, a null out-pointer gives E_INVALIDARG, the default that CTest
  // overrides.
  EXPECT_EQ(platform::AnswerQueryInterface<IUnknown>(&object, IID_ITestBase, nullptr, {}), E_INVALIDARG);
}

}  // namespace
