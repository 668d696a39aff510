/*
 * Keeps the adapter chosen for the next run and the run's texts behind one mutex. Set stores an
 * adapter. BeginRun copies out the interface index and source address, and derives the UTF-8
 * address text that a run binds to. Clear forgets all of it, and every getter returns a copy taken
 * under the lock.
 */
#include "transfer_program/lan/lan_local_address.h"

#include "platform/base/convert.h"

void CLanLocalAddress::Set(const AdapterChoice& adapter) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_localAddress = platform::Utf8ToUtf16(adapter.address);
  m_macText = adapter.mac;
  m_ifindex = adapter.ifindex;
  m_netAddress = adapter.netAddress;
}

bool CLanLocalAddress::BeginRun(ILanShell& shell, int* ifindex, in_addr* source) {
  std::lock_guard<std::mutex> hold(m_lock);
  // An empty address means no adapter was set, or it was cleared; no run can start, and the
  // out-parameters are left untouched.
  if (m_localAddress.empty()) return false;
  m_localAddressText = platform::Utf16ToUtf8(m_localAddress);
  *ifindex = m_ifindex;
  *source = m_netAddress;
  const std::u16string folder = shell.ReceiveFolder();
  // An empty folder from the shell keeps the folder stored before; only Clear empties it.
  if (!folder.empty()) m_receiveFolder = folder;
  return true;
}

void CLanLocalAddress::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_localAddressText.clear();
  m_localAddress.clear();
  m_macText.clear();
  m_receiveFolder.clear();
}

std::u16string CLanLocalAddress::Address() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_localAddress;
}

std::u16string CLanLocalAddress::MacText() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_macText;
}

void CLanLocalAddress::AddressAndMac(std::u16string* address, std::u16string* mac) const {
  std::lock_guard<std::mutex> hold(m_lock);
  *address = m_localAddress;
  *mac = m_macText;
}

std::string CLanLocalAddress::AddressText() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_localAddressText;
}

std::u16string CLanLocalAddress::ReceiveFolder() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_receiveFolder;
}
