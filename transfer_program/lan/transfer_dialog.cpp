#include "transfer_program/lan/transfer_dialog.h"

#include "transfer_program/lan/lan_device_manager.h"

void LanManagerTransferEngine::SetPushFileList(const std::vector<std::u16string>& paths) {
  m_manager.SetPushFileList(paths);
}
HRESULT LanManagerTransferEngine::PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) {
  return m_manager.PushFiles(address, std::move(progress));
}
void LanManagerTransferEngine::StopPushToDevice(const std::u16string& address) { m_manager.StopPushToDevice(address); }
BOOL LanManagerTransferEngine::CanAnswerRequest(const std::u16string& address) {
  return m_manager.CanAnswerRequest(address);
}
HRESULT LanManagerTransferEngine::SendAgreeResponse(const std::u16string& address,
                                                    std::shared_ptr<ILanProgressSink> progress) {
  return m_manager.SendAgreeResponse(address, std::move(progress));
}
HRESULT LanManagerTransferEngine::SendRefuseResponse(const std::u16string& address) {
  return m_manager.SendRefuseResponse(address);
}
std::u16string LanManagerTransferEngine::GetReceiveFolder() { return m_manager.GetReceiveFolder(); }
