// CLanLocalAddress: the PC's side of the LAN part: the adapter the watch chose (address,
// MAC, interface), the address text a run binds to and the receive folder it stores to.
//
// Lock rule: m_lock guards every field. It is held only to copy fields in or out (and,
// at the start of a run, to take the shell's receive folder with them); no other lock is
// taken while it is held.
#pragma once

#include <netinet/in.h>

#include <mutex>
#include <string>

#include "transfer_program/lan/adapter_watch.h"
#include "transfer_program/lan/lan_seams.h"

class CLanLocalAddress {
 public:
  // The adapter the next run uses.
  void Set(const AdapterChoice& adapter);
  // Readies a run: the address text, and the shell's receive folder when it names one.
  // False without an address.
  bool BeginRun(ILanShell& shell, int* ifindex, in_addr* source);
  // Forgets the adapter and the run's texts.
  void Clear();

  std::u16string Address() const;
  std::u16string MacText() const;
  // The address and the MAC as one consistent pair.
  void AddressAndMac(std::u16string* address, std::u16string* mac) const;
  // The run's address, UTF-8; empty between runs.
  std::string AddressText() const;
  std::u16string ReceiveFolder() const;

 private:
  mutable std::mutex m_lock;
  std::string m_localAddressText;  // UTF-8, set by BeginRun
  std::u16string m_localAddress;
  std::u16string m_macText;
  std::u16string m_receiveFolder;
  int m_ifindex = 0;
  in_addr m_netAddress{};
};
