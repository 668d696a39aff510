/*
 * Forwards the LAN part's calls to a device part built on Attach, and with none attached only
 * empties the lists it is given.
 */
#include "transfer_program/lan/lan_view_part.h"

void CLanViewPart::Attach(CLanDeviceManager* manager, IViewTree* tree) {
  // The part goes before the sink it refers to.
  m_part.reset();
  m_sink.reset();
  if (!manager || !tree) return;
  m_sink.emplace(*tree);
  m_part.emplace(*manager, *m_sink);
}

void CLanViewPart::StopDeviceDiscovery(DiscoveredDeviceList& devices) {
  if (m_part) m_part->StopDeviceDiscovery(devices);
  else devices.clear();
}

void CLanViewPart::ResetDiscoveredDeviceItems(DiscoveredDeviceList& devices) {
  if (m_part) m_part->ResetDiscoveredDeviceItems(devices);
  else ForgetDiscoveredDeviceItems(devices);
}

void CLanViewPart::OnRefreshDiscoveredDevices(DiscoveredDeviceList& devices, HTREEITEM root) {
  if (m_part) m_part->OnRefreshDiscoveredDevices(devices, root);
  else devices.clear();
}
