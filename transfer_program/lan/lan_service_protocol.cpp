/*
 * Supplies the command-channel document's property table and the bytes that frame it, and writes a
 * document through the shared serializer. Each table row pairs a property id with an optional
 * context path, whose %s takes an item's key, and a path read under that context. A null context
 * leaves the third field a path from the document's root. GetKeyTable hands the rows to the base,
 * and the header and trailer mark where a document starts and ends in received bytes.
 */
#include "transfer_program/lan/lan_service_protocol.h"

#include <iterator>
#include <string>

#include "transfer_program/lan/protocol_text.h"

namespace {

// "%s" is an item's key: a file's id, a command's or notification's name, a folder's or
// file's name. The key is bound as an XPath variable, never pasted into the path.
#define PROTOCOL_COMMAND u"protocol/commands/command[@name=\"%s\"]"
// String literals are joined, so PROTOCOL_PARAM(u"EMAIL") gives
// u"protocol/commands/command[@name=\"%s\"]/params/param[@name=\"EMAIL\"]": the command's name
// fills %s and the parameter's name is fixed.
#define PROTOCOL_PARAM(name) PROTOCOL_COMMAND u"/params/param[@name=\"" name u"\"]"
// The three contexts that take a key are a command by name, a notification by name, and an offered
// file by id; so 0x1000B reads NAME under the file whose id is the key.
constexpr LPCWSTR kCommand = PROTOCOL_COMMAND;
constexpr LPCWSTR kNotification = u"protocol/notifications/notification_command[@name=\"%s\"]";
constexpr LPCWSTR kFile = u"protocol/command/Files/file[@id=\"%s\"]";

// Table order is lookup order; 0x10011 and 0x1000F address the same attribute.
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
    {0x10009, nullptr, u"protocol/command/@name", 0, VT_BSTR},
    {0x10011, nullptr, u"protocol/command/@port", 0, VT_BSTR},
    {0x10012, nullptr, u"protocol/command/@reason", 0, VT_BSTR},
    {0x1000F, nullptr, u"protocol/command/@port", 0, VT_BSTR},
    {0x10010, nullptr, u"protocol/command/@DeveiceName", 0, VT_BSTR},
    {0x10013, kCommand, u"@name", 0, VT_BSTR},
    {0x1000D, nullptr, u"protocol/command/Files/@note", 0, VT_BSTR},
    {0x1000E, kFile, u"@id", 0, VT_BSTR},
    {0x1000A, nullptr, u"protocol/command/Files/file/@id", 0, VT_BSTR},
    {0x1000B, kFile, u"NAME", 0, VT_BSTR},
    {0x1000C, kFile, u"SIZE", 0, VT_BSTR},
    {0x10014, kCommand, u"@uuid", 0, VT_BSTR},
    {0x10015, nullptr, u"protocol/notifications/notification_command/@name", 0, VT_BSTR},
    {0x10016, kNotification, u"@name", 0, VT_BSTR},
    {0x10017, kNotification, u"@uuid", 0, VT_BSTR},
    {0x10018, kNotification, u"return", 0, VT_UINT},
    {0x10019, kNotification, u"message", 0, VT_BSTR},
    {0x1001A, kNotification, u"file/@name", 0, VT_BSTR},
    {0x1002B, kNotification, u"file/@name", 0, VT_BSTR},
    {0x1001B, kNotification, u"file/@length", 0, VT_BSTR},
    {0x1001D, u"dir[@path=\"%s\"]", u"dir/@path", 0, VT_BSTR},
    {0x1001E, nullptr, u"dir/@path", 0, VT_BSTR},
    {0x1001F, nullptr, u"dir/@name", 0, VT_BSTR},
    {0x10020, nullptr, u"dir/@items", 0, VT_BSTR},
    {0x10021, nullptr, u"dir/@has_parent", 0, VT_BSTR},
    {0x10022, nullptr, u"dir/@outpath", 0, VT_BSTR},
    {0x10023, u"dir", u"dir/@name", 0, VT_BSTR},
    {0x10024, u"dir/dir[@name=\"%s\"]", u"@name", 0, VT_BSTR},
    {0x10025, u"dir/dir[@name=\"%s\"]", u"@items", 0, VT_BSTR},
    {0x10026, u"dir/dir[@name=\"%s\"]", u"@outpath", 0, VT_BSTR},
    {0x10027, u"dir", u"file/@name", 0, VT_BSTR},
    {0x10028, u"dir/file[@name=\"%s\"]", u"@name", 0, VT_BSTR},
    {0x10029, u"dir/file[@name=\"%s\"]", u"@length", 0, VT_BSTR},
    {0x1002A, u"dir/file[@name=\"%s\"]", u"@target", 0, VT_BSTR},
    {0x1002C, PROTOCOL_PARAM(u"EMAIL"), u"@value", 0, VT_BSTR},
    {0x1002D, PROTOCOL_PARAM(u"PASSWORD"), u"@value", 0, VT_BSTR},
    {0x1002E, PROTOCOL_PARAM(u"MACS"), u"@value", 0, VT_BSTR},
    {0x1002F, PROTOCOL_PARAM(u"FREQUENCE"), u"@value", 0, VT_BSTR},
    {0x10030, PROTOCOL_PARAM(u"PATH"), u"@value", 0, VT_BSTR},
    {0x10031, PROTOCOL_PARAM(u"FILETYPE"), u"@value", 0, VT_BSTR},
    {0x10032, PROTOCOL_PARAM(u"NAME"), u"@value", 0, VT_BSTR},
    {0x10033, PROTOCOL_PARAM(u"FILE_NAME"), u"@value", 0, VT_BSTR},
    {0x10035, PROTOCOL_PARAM(u"MACHINE_NAME"), u"@value", 0, VT_BSTR},
    {0x10036, PROTOCOL_PARAM(u"REMARKS"), u"@value", 0, VT_BSTR},
    {0x10037, PROTOCOL_PARAM(u"CID"), u"@value", 0, VT_BSTR},
    {0x10038, PROTOCOL_PARAM(u"SIZE"), u"@value", 0, VT_UINT},
    {0x1001C, PROTOCOL_PARAM(u"FILE_LENGTH"), u"@value", 0, VT_UINT},
    {0x10034, PROTOCOL_PARAM(u"FILE_LENGTH"), u"@value", 0, VT_BSTR},
    {0x10039, PROTOCOL_PARAM(u"MANUFACTURER"), u"@value", 0, VT_BSTR},
    {0x1003A, PROTOCOL_PARAM(u"DID"), u"@value", 0, VT_BSTR},
    {0x1003B, PROTOCOL_PARAM(u"DNAME"), u"@value", 0, VT_BSTR},
    {0x1003C, PROTOCOL_PARAM(u"URL"), u"@value", 0, VT_BSTR},
    {0x1003D, PROTOCOL_PARAM(u"LATEST_PC_WIN_VERSION"), u"@value", 0, VT_BSTR},
    {0x1003E, PROTOCOL_PARAM(u"IP"), u"@value", 0, VT_BSTR},
    {0x1003F, PROTOCOL_PARAM(u"PORT"), u"@value", 0, VT_BSTR},
    {0x10040, PROTOCOL_PARAM(u"DOWNLOADUUID"), u"@value", 0, VT_BSTR},
};
#undef PROTOCOL_PARAM
#undef PROTOCOL_COMMAND
// Most rows are VT_BSTR, but return, SIZE and one FILE_LENGTH row are VT_UINT, so 0x1001C and
// 0x10034 read the same FILE_LENGTH value as a number and as text. The assert ties the count
// GetKeyTable reports to the table, so adding or removing a row must change it.
static_assert(std::size(kProtocolV2Keys) == 65);

}  // namespace

// ---- CLanServiceProtocol

HRESULT CLanServiceProtocol::SerializeDocument(std::string* bytes) {
  // With no document loaded there is nothing to write: E_FAIL, and *bytes keeps what it held.
  if (m_doc.IsNull()) return E_FAIL;
  *bytes = protocol_text::Serialize(m_doc);
  return S_OK;
}

// ---- CLanServiceProtocolV2

DWORD CLanServiceProtocolV2::GetKeyTable(const SMART_STORE_KEY** rows) {
  // rows may be null, which asks only for the count (65).
  if (rows) *rows = kProtocolV2Keys;
  return static_cast<DWORD>(std::size(kProtocolV2Keys));
}

// The base gets kProtocolHeader's 39 bytes, the blank before "?>" included, so a document whose
// declaration differs in any byte is not found.
BOOL CLanServiceProtocolV2::GetDocumentHeader(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kProtocolHeader, bytes, length);
}

// The trailer is the close of the root element, so a document ends where its root does.
BOOL CLanServiceProtocolV2::GetDocumentTrailer(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kProtocolTrailer, bytes, length);
}
