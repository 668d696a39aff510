/*
 * Implements the shared document class of the service and the account-session protocol document.
 * CServiceProtocol answers QueryInterface for IServiceProtocol and writes its loaded document as
 * UTF-8 behind the fixed declaration. CServiceProtocolV2 supplies a static table that maps numeric
 * keys to parent and child paths in the protocol XML. Its header and trailer are the declaration
 * and "</protocol>", the markers that delimit one document in received bytes.
 */
#include "service_provider/base/service_protocol.h"

#include <iterator>
#include <string>

#include "platform/base/convert.h"
#include "platform/xml/xml_node.h"

namespace {

// "%s" is an item's key: a command's or notification's name, a folder's or file's name.
#define PROTOCOL_COMMAND u"protocol/commands/command[@name=\"%s\"]"
// Adjacent literals are concatenated, so each row's parent path is one literal at compile time.
// Example: PROTOCOL_PARAM(u"EMAIL") gives
// protocol/commands/command[@name="%s"]/params/param[@name="EMAIL"].
#define PROTOCOL_PARAM(name) PROTOCOL_COMMAND u"/params/param[@name=\"" name u"\"]"
constexpr LPCWSTR kCommand = PROTOCOL_COMMAND;
constexpr LPCWSTR kNotification = u"protocol/notifications/notification_command[@name=\"%s\"]";

// Table order is lookup order: 0x1000E precedes 0x1000C and 0x1000D.
const SMART_STORE_KEY kProtocolV2Keys[] = {
    {0x10000, nullptr, u"protocol/@version", 0, VT_BSTR},
    {0x10001, nullptr, u"protocol/@uuid", 0, VT_BSTR},
    {0x10002, nullptr, u"protocol/header/sender/type", 0, VT_BSTR},
    {0x10003, nullptr, u"protocol/header/sender/version", 0, VT_BSTR},
    {0x10004, nullptr, u"protocol/header/sender/name", 0, VT_BSTR},
    {0x10005, nullptr, u"protocol/header/receiver/type", 0, VT_BSTR},
    {0x10006, nullptr, u"protocol/header/receiver/name", 0, VT_BSTR},
    {0x10007, nullptr, u"protocol/header/receiver/version", 0, VT_BSTR},
    {0x10008, nullptr, u"protocol/commands/command/@name", 0, VT_BSTR},
    {0x10009, kCommand, u"@name", 0, VT_BSTR},
    {0x1000A, kCommand, u"@uuid", 0, VT_BSTR},
    {0x1000B, nullptr, u"protocol/notifications/notification_command/@name", 0, VT_BSTR},
    {0x1000E, kNotification, u"@version", 0, VT_BSTR},
    {0x1000C, kNotification, u"@name", 0, VT_BSTR},
    {0x1000D, kNotification, u"@uuid", 0, VT_BSTR},
    {kNotificationReturn, kNotification, u"return", 0, VT_UINT},
    {0x10010, kNotification, u"message", 0, VT_BSTR},
    {0x10011, kNotification, u"file/@name", 0, VT_BSTR},
    {0x10012, kNotification, u"file/@length", 0, VT_BSTR},
    {0x10013, u"dir[@path=\"%s\"]", u"dir/@path", 0, VT_BSTR},
    {0x10014, nullptr, u"dir/@path", 0, VT_BSTR},
    {0x10015, nullptr, u"dir/@name", 0, VT_BSTR},
    {0x10016, nullptr, u"dir/@items", 0, VT_BSTR},
    {0x10017, nullptr, u"dir/@page_num", 0, VT_BSTR},
    {0x10018, nullptr, u"dir/@has_parent", 0, VT_BSTR},
    {0x10019, nullptr, u"dir/@outpath", 0, VT_BSTR},
    {0x1001A, u"dir", u"dir/@name", 0, VT_BSTR},
    {0x1001B, u"dir/dir[@name=\"%s\"]", u"@name", 0, VT_BSTR},
    {0x1001C, u"dir/dir[@name=\"%s\"]", u"@items", 0, VT_BSTR},
    {0x1001D, u"dir/dir[@name=\"%s\"]", u"@outpath", 0, VT_BSTR},
    {0x1001E, u"dir", u"file/@name", 0, VT_BSTR},
    {0x1001F, u"dir/file[@name=\"%s\"]", u"@name", 0, VT_BSTR},
    {0x10020, u"dir/file[@name=\"%s\"]", u"@length", 0, VT_BSTR},
    {0x10021, u"dir/file[@name=\"%s\"]", u"@target", 0, VT_BSTR},
    {0x10022, PROTOCOL_PARAM(u"EMAIL"), u"@value", 0, VT_BSTR},
    {0x10023, PROTOCOL_PARAM(u"PASSWORD"), u"@value", 0, VT_BSTR},
    {0x10024, PROTOCOL_PARAM(u"MACS"), u"@value", 0, VT_BSTR},
    {0x10025, PROTOCOL_PARAM(u"FREQUENCE"), u"@value", 0, VT_BSTR},
    {0x10026, PROTOCOL_PARAM(u"PATH"), u"@value", 0, VT_BSTR},
    {0x10027, PROTOCOL_PARAM(u"VERSION"), u"@value", 0, VT_BSTR},
    {0x10028, PROTOCOL_PARAM(u"PAGENO"), u"@value", 0, VT_BSTR},
    {0x10029, PROTOCOL_PARAM(u"PAGESIZE"), u"@value", 0, VT_BSTR},
    {0x1002A, PROTOCOL_PARAM(u"COUNT"), u"@value", 0, VT_BSTR},
    {0x1002B, PROTOCOL_PARAM(u"SESSIONID"), u"@value", 0, VT_BSTR},
    {0x1002C, PROTOCOL_PARAM(u"AccessCode"), u"@value", 0, VT_BSTR},
    {0x1002D, PROTOCOL_PARAM(u"CURRENTPAGE"), u"@value", 0, VT_BSTR},
    {0x1002E, PROTOCOL_PARAM(u"FILETYPE"), u"@value", 0, VT_BSTR},
    {0x1002F, PROTOCOL_PARAM(u"NAME"), u"@value", 0, VT_BSTR},
    {0x10030, PROTOCOL_PARAM(u"CID"), u"@value", 0, VT_BSTR},
    {0x10031, PROTOCOL_PARAM(u"SIZE"), u"@value", 0, VT_UINT},
    {0x10032, PROTOCOL_PARAM(u"MANUFACTURER"), u"@value", 0, VT_BSTR},
    {0x10033, PROTOCOL_PARAM(u"DID"), u"@value", 0, VT_BSTR},
    {0x10034, PROTOCOL_PARAM(u"DNAME"), u"@value", 0, VT_BSTR},
    {0x10035, PROTOCOL_PARAM(u"URL"), u"@value", 0, VT_BSTR},
    {0x10036, PROTOCOL_PARAM(u"LATEST_PC_WIN_VERSION"), u"@value", 0, VT_BSTR},
    {0x10037, PROTOCOL_PARAM(u"IP"), u"@value", 0, VT_BSTR},
    {0x10038, PROTOCOL_PARAM(u"PORT"), u"@value", 0, VT_BSTR},
    {0x10039, PROTOCOL_PARAM(u"DOWNLOADUUID"), u"@value", 0, VT_BSTR},
};
#undef PROTOCOL_PARAM
#undef PROTOCOL_COMMAND
// Fails the build if a row is added or dropped without this count of 58 being updated.
static_assert(std::size(kProtocolV2Keys) == 58);

constexpr std::string_view kProtocolTrailer = "</protocol>";

}  // namespace

// ---- CServiceProtocol

HRESULT CServiceProtocol::QueryInterface(REFIID iid, void** out) {
  // The id list passed here names IID_IServiceProtocol alone.
  return platform::AnswerQueryInterface<IServiceProtocol>(this, iid, out, {IID_IServiceProtocol});
}

// The document's own declaration, if any, is replaced by the exact one that receivers
// search for (a template may carry another, as encoding="utf-8").
HRESULT CServiceProtocol::SerializeDocument(std::string* bytes) {
  // A document that was never loaded yields E_UNEXPECTED, which differs from the E_FAIL returned
  // for a loaded document with nothing to write.
  if (m_doc.IsNull()) return E_UNEXPECTED;
  std::u16string body;
  const platform::XmlNodeList children = m_doc.ChildNodes();
  for (size_t i = 0; i < children.Length(); ++i) {
    const platform::XmlNode child = children.Item(i);
    // Skips only the declaration node, matched by its type and the name "xml". Other processing
    // instructions, comments and elements are kept in document order.
    if (child.Type() == platform::XmlNodeType::ProcessingInstruction && child.Name() == u"xml") continue;
    body += child.Xml();
  }
  // If nothing is left after the skip, for example when a document holds only its declaration, the
  // call fails and bytes is not touched.
  if (body.empty()) return E_FAIL;
  *bytes = kProtocolDeclaration;
  *bytes += platform::Utf16ToUtf8(body);
  return S_OK;
}

// ---- CServiceProtocolV2

DWORD CServiceProtocolV2::GetKeyTable(const SMART_STORE_KEY** rows) {
  // The rows are static. A null rows pointer asks for the 58-row count alone.
  if (rows) *rows = kProtocolV2Keys;
  return static_cast<DWORD>(std::size(kProtocolV2Keys));
}

// This is the same declaration that SerializeDocument writes first, so a document this class
// writes starts with the header it searches for.
BOOL CServiceProtocolV2::GetDocumentHeader(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kProtocolDeclaration, bytes, length);
}

BOOL CServiceProtocolV2::GetDocumentTrailer(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kProtocolTrailer, bytes, length);
}
