#include "transfer_program/lan/sync_service.h"

#include "common/net/endpoints.h"
#include "platform/net/http_client.h"

SyncServiceTarget GetSyncServiceTarget() {
  const SYNC_ENDPOINTS endpoints = GetSyncEndpoints();
  SyncServiceTarget target;
  target.host = endpoints.syncHost;
  target.https = endpoints.syncFormsHttps;
  target.port = endpoints.syncFormsPort;
  return target;
}

bool BuildSyncServiceUrl(const SyncServiceTarget& target, std::string_view path, std::string* url) {
  if (!IsConfiguredHost(target.host)) return false;
  return platform::BuildHttpUrl(target.host, target.port, std::string(path), *url, target.https);
}

std::string FormEncodeBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
