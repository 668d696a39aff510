// CServiceCommandSMS: "SYNC_SMS" and kServiceStorageEventSynchronzeAll copy the messages
// that the sync service holds for the account into its SMS record database.
#pragma once

#include <vector>

#include "service_provider/sync/service_command_sync.h"
#include "service_provider/sync/sync_servlet.h"

class CServiceCommandSMS final : public CServiceCommandSync {
 public:
  // The handler with one reference after InitHandler (whose result is not looked at), or null.
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;

 protected:
  HRESULT ParseReply(const BYTE* bytes, size_t size, std::u16string* mark, DWORD* count) override;
  DWORD GetItemCount() override { return DWORD(m_messages.size()); }
  INT64 GetItemTime(DWORD item) override { return m_messages[item].time; }
  HRESULT WriteItem(IDataBase* database, DWORD item) override;
  void ClearItems() override { m_messages.clear(); }

 private:
  explicit CServiceCommandSMS(IServicesProvider* owner);
  ~CServiceCommandSMS() override;

  static HRESULT SynchronizeHandler(void* context, IEvent* event);

  static const WCHAR* const s_pszCommandNames[1];
  std::vector<SYNC_SMS_ITEM> m_messages;
};
