// CVantyxHttpResult: the XML document the account web service answers a form with, and
// ParseHttpReply, which reads it from the reply stream.
#pragma once

#include "common/settings/xml_smart_store.h"
#include "common/streams/basic_stream.h"

// Setting identifiers of the reply document.
enum : DWORD {
  HTTP_RESULT_TYPE = 1,           // result/resultType, text
  HTTP_RESULT_ERROR_CODE = 2,     // result/errorCode, unsigned
  HTTP_RESULT_COMPUTER_NAME = 3,  // result/computerName
  HTTP_RESULT_MEMBER_NAME = 4,    // result/memberName
  HTTP_RESULT_SN = 5,             // result/sn
  HTTP_RESULT_MACS = 6,           // result/macs
  HTTP_RESULT_RESULT = 7,         // result
};

// What a reply's resultType says (compared without regard to A-Z case).
enum class HttpResultType { Missing, Success, AddComputer, Error, Other };

class CVantyxHttpResult : public CXMLSmartStore {
 public:
  CVantyxHttpResult() = default;
  ~CVantyxHttpResult() override = default;
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;

  HttpResultType GetResultType();
  // errorCode as 32 bits, read as the runtime's conversion does; a negative code wraps
  // ("-1" gives 0xFFFFFFFF). E_FAIL when it is missing or holds no number.
  HRESULT GetErrorCode(DWORD* code);
};

// Reads the whole reply (UTF-8 XML) into the document. E_INVALIDARG for null; E_FAIL for
// an empty reply, one over the reply limit, a short read or a text that is not one XML
// document (a DTD included); E_OUTOFMEMORY.
HRESULT ParseHttpReply(IBasicStream* reply, CVantyxHttpResult* result);
