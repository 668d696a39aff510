// Where LAN discovery and direct transfer talk, and how long their threads pause. The
// values can be replaced through the environment (tests use the structures directly):
//   VANTYX_LAN_DISCOVERY_PORT, VANTYX_LAN_COMMAND_PORT, VANTYX_LAN_DATA_PORT,
//   VANTYX_LAN_BROADCAST (a dotted address), VANTYX_LAN_ADAPTER (an interface name),
//   VANTYX_LAN_LOOPBACK_ONLY=1 (the test switch: nothing is sent off 127/8).
// A port that is not a number from 1 to 65535 keeps its default.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"

struct LanConfig {
  WORD discoveryPort = 9024;  // UDP announcements, both directions
  // TCP REQUEST and RESPONSE documents, the PC's and a device's (the PC listens on any
  // free port for 0, which no device has).
  WORD commandPort = 9090;
  WORD dataPort = 3870;  // TCP file data the PC accepts (0: any free port, announced as bound)
  std::string broadcast = "255.255.255.255";
  // Only the adapter of this name is used; empty: any adapter but loopback.
  std::string adapter;
  // The test switch: a broadcast destination outside 127/8 is refused.
  bool loopbackOnly = false;
  // The service's domain name; announcements of its users mark a device as known.
  // Empty: the program's string 117.
  std::u16string serviceDomain;
};

// Every pause and time-out of the LAN threads, in milliseconds.
struct LanTiming {
  DWORD announceInterval = 1000;
  DWORD removeRepeatPause = 200;  // between the five closing "Remove" announcements
  DWORD socketTimeout = 1000;     // receive and send time-out of the discovery socket
  DWORD senderInterval = 250;     // the scanner: a sender's datagrams handled one per this (sender_rate.h)
  DWORD errorPause = 500;         // the scanner, after a failed receive
  DWORD expiryTick = 1000;
  DWORD expirySeconds = 20;       // a link older than this many whole seconds expires
  DWORD watchCycle = 1500;        // the adapter watch, between cycles
  DWORD watchRetry = 1000;        // the adapter watch, after a failed adapter list
  DWORD restartPause = 1500;      // the adapter watch, around a stop on an address change
  // Direct transfer.
  DWORD piecePause = 50;          // after each piece of file data, both directions
  DWORD documentSendPause = 1000; // after each send of a command-channel document
  DWORD replyReadPause = 500;     // the reply reader, before each receive
  DWORD replyWaitRound = 1000;    // the reply wait's watch for an answer
  DWORD replyWaitPause = 1000;    // the reply wait, after an empty round
  DWORD replyWaitRounds = 302;    // the empty round that gives up (about ten minutes)
  DWORD connectAttempts = 7;      // a connection to a device: attempts in all
  DWORD connectPause = 500;       // between them
  DWORD connectTimeout = 5000;    // one attempt
  DWORD listenWait = 1000;        // the two listeners' watch for a connection
  DWORD listenIdlePause = 1000;   // the two listeners, after a watch without one
  DWORD documentDeadline = 10000; // a whole command-channel document from a device
  DWORD dataSilence = 60000;      // a data connection that moves no byte this long fails its file,
                                  // and an agreed offer whose data connection does not come this long fails
  // A data connection that moves fewer than minRateBytes in a window of minRateWindow
  // fails as a silent one does (0: no minimum).
  DWORD minRateBytes = 1024;
  DWORD minRateWindow = 60000;
};

// The configuration in effect, read from the environment on every call.
LanConfig GetLanConfig();

// The destination of announcements, refused (false) when it is not a dotted IPv4
// address, or when the test switch is set and it lies outside 127/8.
bool ResolveBroadcastDestination(const LanConfig& config, uint32_t* networkOrderAddress);
