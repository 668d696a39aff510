/*
 * Maps the account web service's XML reply onto setting ids and reads its fields. ParseHttpReply
 * loads a whole reply stream as UTF-8 text into a CVantyxHttpResult. The result's key table ties
 * each id to an XPath and a type, and GetResultType and GetErrorCode read through it, with a
 * direct node read as the fallback for a signed error code.
 */
#include "account/http_result.h"

#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "common/account/account_forms.h"
#include "common/settings/out_text.h"
#include "common/settings/setting_text.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"

namespace {

// Each row ties an HTTP_RESULT id to its XPath in the reply and the variant type it is read as;
// HTTP_RESULT_RESULT reads the whole result element as text.
constexpr SMART_STORE_KEY kResultKeys[] = {
    {HTTP_RESULT_TYPE, nullptr, u"result/resultType", 0, VT_BSTR},
    {HTTP_RESULT_ERROR_CODE, nullptr, u"result/errorCode", 0, VT_UINT},
    {HTTP_RESULT_COMPUTER_NAME, nullptr, u"result/computerName", 0, VT_BSTR},
    {HTTP_RESULT_MEMBER_NAME, nullptr, u"result/memberName", 0, VT_BSTR},
    {HTTP_RESULT_SN, nullptr, u"result/sn", 0, VT_BSTR},
    {HTTP_RESULT_MACS, nullptr, u"result/macs", 0, VT_BSTR},
    {HTTP_RESULT_RESULT, nullptr, u"result", 0, VT_BSTR},
};

}  // namespace

DWORD CVantyxHttpResult::GetKeyTable(const SMART_STORE_KEY** rows) {
  // A null rows pointer asks only for the count, seven rows here.
  if (rows) *rows = kResultKeys;
  return DWORD(std::size(kResultKeys));
}

HttpResultType CVantyxHttpResult::GetResultType() {
  OutText type;
  if (FAILED(GetString(HTTP_RESULT_TYPE, nullptr, &type.pszText, &type.cchText))) return HttpResultType::Missing;
  const std::u16string text = type.Str();
  // Types are matched ignoring case, so "SUCCESS" counts as Success; an unlisted text is Other and
  // an absent one Missing.
  if (platform::IEquals(text, u"success")) return HttpResultType::Success;
  if (platform::IEquals(text, u"addComputer")) return HttpResultType::AddComputer;
  if (platform::IEquals(text, u"error")) return HttpResultType::Error;
  return HttpResultType::Other;
}

HRESULT CVantyxHttpResult::GetErrorCode(DWORD* code) {
  if (!code) return E_INVALIDARG;
  UINT value = 0;
  if (SUCCEEDED(GetUInt(HTTP_RESULT_ERROR_CODE, nullptr, &value))) {
    *code = value;
    return S_OK;
  }
  // A negative code is not an unsigned number: read its text as a signed one.
  if (m_doc.IsNull()) return E_FAIL;
  platform::XmlNode node;
  if (m_doc.SelectSingleNode(u"result/errorCode", &node) != S_OK || node.IsNull()) return E_FAIL;
  INT signedValue = 0;
  if (!setting_text::ParseLeadingInt32(node.Text(), &signedValue)) return E_FAIL;
  *code = DWORD(signedValue);
  return S_OK;
}

HRESULT ParseHttpReply(IBasicStream* reply, CVantyxHttpResult* result) {
  if (!reply || !result) return E_INVALIDARG;
  const uint64_t length = reply->GetLength();
  // An empty reply, or one longer than kAccountReplyMaxBytes, is refused before anything is
  // allocated.
  if (length == 0 || length > kAccountReplyMaxBytes) return E_FAIL;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[length]);
  if (!bytes) return E_OUTOFMEMORY;
  // The stream is rewound before reading, and a read shorter than the length fails.
  if (!reply->Seek(0, STREAM_SEEK_BEGIN) || reply->Read(bytes.get(), DWORD(length)) != length) return E_FAIL;
  try {
    const std::u16string text = platform::Utf8ToUtf16(std::string_view(bytes.get(), size_t(length)));
    // Only an exact S_OK from LoadXml counts; any other success code becomes E_FAIL.
    return result->LoadXml(text.c_str()) == S_OK ? S_OK : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
