/*
 * Exercises a password authorization and the collection that holds one method per type, through
 * their COM interfaces. A helper builds a collection holding one password method whose secret is
 * the product word, an e-mail and a password. The tests then check which texts verify and what
 * ComputeDigest returns and who frees it. They also check how a refused secret drops an earlier
 * one, and how Add, Get, Remove and QueryInterface treat duplicates, nulls and unknown types.
 */
#include "storage/service/service_authorization.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using platform::ComPtr;

namespace {

// Byte length of UTF-16 text at two bytes per unit: u"abc" gives 6, the size these methods take.
DWORD Bytes(const std::u16string& s) { return DWORD(s.size() * 2); }

// Failures are recorded with EXPECT rather than ASSERT, because ASSERT cannot be used in a
// function that returns a value.
ComPtr<IServiceAuthorization> AccountAuthorization(const std::u16string& secret) {
  auto sa = ComPtr<IServiceAuthorization>::Attach(CServiceAuthorization::Create());
  auto pw = ComPtr<IAuthorization>::Attach(CAuthorizationPassword::Create());
  EXPECT_EQ(pw->SetSecret(AUTHORIZATION_TYPE_PASSWORD, secret.data(), Bytes(secret)), S_OK);
  EXPECT_EQ(sa->Add(pw.Get()), S_OK);
  return sa;
}

TEST(ServiceAuthorization, ProductWordHasSixCharacters) {
  EXPECT_EQ(std::u16string(AuthorizationProductWord()).size(), 6u);
}

TEST(ServiceAuthorization, VerifyAccessCodes) {
  const std::u16string secret = std::u16string(AuthorizationProductWord()) + u"user@example.com" + u"pa55";
  auto sa = AccountAuthorization(secret);
  struct Row {
    std::u16string text;
    LONG expected;
  } rows[] = {
      {u"2136FFD220841A54", 1},
      {u"219decc825abf6ef", 1},                          // any letter case
      {u"2B109CD8E7CBC18E2B55A2B0F96AE2FA", 0},          // the full hexadecimal digest is not an access code
      {u"219DECC825ABF6EE", 0},
      {u"219DECC825ABF6E", 0},
      {u"", 0},
  };
  // A result of 1 means accepted. Only the exact 16 digits match, in either letter case; a changed
  // or dropped digit, 32 digits or empty text are refused.
  for (const auto& r : rows) EXPECT_EQ(sa->Verify(AUTHORIZATION_TYPE_PASSWORD, r.text.data(), Bytes(r.text)), r.expected);
  // 31 bytes is not a whole number of UTF-16 units, so even the right code fails.
  EXPECT_EQ(sa->Verify(AUTHORIZATION_TYPE_PASSWORD, u"2136FFD220841A54", 31), 0);  // odd byte length
  EXPECT_EQ(sa->Verify(AUTHORIZATION_TYPE_PASSWORD, nullptr, 32), 0);
  EXPECT_EQ(sa->Verify(2, u"2136FFD220841A54", 32), 0);  // no method of that type
}

TEST(ServiceAuthorization, ComputeDigestGivesSixteenHexDigits) {
  auto sa = AccountAuthorization(u"x");
  WCHAR* text = nullptr;
  DWORD length = 0;
  // The input size is in bytes but length comes back in characters; the caller frees the array
  // with delete[], as owned does.
  ASSERT_EQ(sa->ComputeDigest(AUTHORIZATION_TYPE_PASSWORD, u"abc", 6, &text, &length), S_OK);
  std::unique_ptr<WCHAR[]> owned(text);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(std::u16string(text), u"C17C8CBFAEDC0AC1");
  EXPECT_EQ(sa->ComputeDigest(AUTHORIZATION_TYPE_PASSWORD, u"abc", 5, &text, &length), E_FAIL);
  EXPECT_EQ(sa->ComputeDigest(AUTHORIZATION_TYPE_PASSWORD, nullptr, 6, &text, &length), E_INVALIDARG);
  EXPECT_EQ(sa->ComputeDigest(7, u"abc", 6, &text, &length), 0);
}

TEST(ServiceAuthorization, OddSecretLeavesNoDigest) {
  auto pw = ComPtr<IAuthorization>::Attach(CAuthorizationPassword::Create());
  EXPECT_EQ(pw->SetSecret(1, u"abc", 5), E_FAIL);
  EXPECT_EQ(pw->Verify(u"C17C8CBFAEDC0AC1", 32), 0);
  // A digest set before is dropped too: the old access code stops working.
  WCHAR* code = nullptr;
  DWORD length = 0;
  ASSERT_EQ(pw->ComputeDigest(u"abc", 6, &code, &length), S_OK);
  const std::unique_ptr<WCHAR[]> owned(code);
  ASSERT_EQ(pw->SetSecret(1, u"abc", 6), S_OK);
  // Verify takes bytes, so the 16-character code is passed as length * 2.
  ASSERT_EQ(pw->Verify(code, length * 2), 1);
  EXPECT_EQ(pw->SetSecret(1, u"abc", 5), E_FAIL);
  EXPECT_EQ(pw->Verify(code, length * 2), 0);
  EXPECT_EQ(pw->SetSecret(2, u"abc", 6), E_INVALIDARG);
  EXPECT_EQ(pw->SetSecret(1, u"abc", 0), E_INVALIDARG);
}

TEST(ServiceAuthorization, OneMethodPerTypeAndReferences) {
  auto sa = ComPtr<IServiceAuthorization>::Attach(CServiceAuthorization::Create());
  auto first = ComPtr<IAuthorization>::Attach(CAuthorizationPassword::Create());
  auto second = ComPtr<IAuthorization>::Attach(CAuthorizationPassword::Create());
  EXPECT_EQ(sa->Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(sa->Add(first.Get()), S_OK);
  // A second method of an already held type is not added; Get still returns the first.
  EXPECT_EQ(sa->Add(second.Get()), S_FALSE);
  IAuthorization* got = nullptr;
  EXPECT_EQ(sa->Get(1, &got), 1);
  EXPECT_EQ(got, first.Get());
  EXPECT_EQ(sa->Get(1, nullptr), 0);
  EXPECT_EQ(sa->SetSecret(1, 1, u"ab", 4), S_OK);
  EXPECT_EQ(sa->SetSecret(3, 1, u"ab", 4), E_FAIL);
  EXPECT_EQ(sa->Remove(1), 1);
  EXPECT_EQ(sa->Remove(1), 0);
  EXPECT_EQ(sa->Get(1, &got), 0);
  // Get clears its out pointer when no method of the type is held.
  EXPECT_EQ(got, nullptr);

  void* out = nullptr;
  EXPECT_EQ(sa->QueryInterface(IID_IServiceAuthorization, nullptr), E_POINTER);
  EXPECT_EQ(sa->QueryInterface(IID_IAuthorization, &out), E_NOINTERFACE);
  EXPECT_EQ(first->QueryInterface(IID_IAuthorization, &out), S_OK);
  // The successful QueryInterface added a reference, released here.
  static_cast<IAuthorization*>(out)->Release();
}

}  // namespace
