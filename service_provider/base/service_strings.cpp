/*
 * Holds fixed strings looked up by numeric id: XML templates for protocol requests and
 * notifications, printf-style time formats, a registry key path and a one-letter marker.
 * GetServiceString scans the table in order and returns the first text with a matching id, or null
 * when no entry matches. Every text is a static literal, so the pointer returned stays valid and
 * is never freed.
 */
#include "service_provider/base/service_strings.h"

namespace {

// One literal serves two table entries.
#define PROTOCOL_LOGIN_TEXT                                                                            \
  u"<?xml version=\"1.0\" encoding=\"utf-8\"?><protocol version=\"2.0\" uuid=\"\"><header><sender "    \
  u"type=\"PC\" version=\"\"><name/></sender><receiver type=\"SERVER\" /></header><commands><command " \
  u"name=\"LOGIN\" uuid=\"\"><params><param name=\"EMAIL\" value=\"\"/><param name=\"PASSWORD\" "      \
  u"value=\"\"/><param name=\"MACS\" value=\"\"/></params></command></commands></protocol>"

struct STRING_ENTRY {
  UINT id;
  const WCHAR* text;
};

const STRING_ENTRY kStrings[] = {
    {IDS_PROTOCOL_LOGIN, PROTOCOL_LOGIN_TEXT},
    {IDS_PROTOCOL_LOGOUT, PROTOCOL_LOGIN_TEXT},
    {IDS_PROTOCOL_ALIVE,
     u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><protocol version=\"2.0\" uuid=\"\"><header><sender "
     u"type=\"PC\" verison=\"\"><name></name></sender></header><commands><command name=\"ALIVE\" "
     u"uuid=\"\"><params><param name=\"EMAIL\" value=\"\"/><param name=\"MACS\" value=\"\"/><param "
     u"name=\"FREQUENCE\" value=\"\" /></params></command></commands></protocol>"},
    {IDS_PROTOCOL_NOTIFICATION,
     u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><protocol version=\"2.0\" uuid=\"\"><header><sender "
     u"type=\"\" version=\"\"><name/></sender><receiver type=\"\" version=\"\"><name/></receiver></header>"
     u"<notifications><notification_command name=\"\" uuid=\"\"><return></return></notification_command>"
     u"</notifications></protocol>"},
    {IDS_TIME_KEY_FORMAT, u"%02d%02d%02d%02d%02d%02d"},
    {IDS_TIME_STAMP_FORMAT, u"%04d%02d%02d%02d%02d%02d%03d"},
    {IDS_REGISTRY_LOGIN_KEY, u"Software\\Vantyx\\岚屿坊\\Login"},
    {IDS_REGISTRY_MARKER_NO, u"N"},
};

#undef PROTOCOL_LOGIN_TEXT

}  // namespace

// A linear scan: the first entry with an equal id wins, so a duplicated id would hide the later
// entry.
const WCHAR* GetServiceString(UINT id) {
  for (const STRING_ENTRY& entry : kStrings) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}
