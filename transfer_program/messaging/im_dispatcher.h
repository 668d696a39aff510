// The dispatcher of the server's messages: every frame body after the login is one JSON
// array; each element that is an object with an "fn" code (im_json.h) goes, in order, to
// the handler of its code:
//
//   fn  handler                       fn  handler
//   1   OnContactList, then fn 5 rule 12  OnForcedLogout (the rest of the frame is dropped)
//   2   OnFriendDetails, then fn 5    13  OnFileOffer
//   3   OnMessageAck                  14  OnChatMessages
//   4   OnMessagesReceived            15  OnSharedFileList
//   6   OnFriendOnline                other codes (0, 5, 7-11, below 0, above 15): passed over
//
// A body that is not JSON or whose root is not an array is dropped whole; elements that
// are not objects or lack a usable "fn" are dropped one by one.
//
// The fn 5 rule: [{"fn":5}] is written once in the life of the dispatcher (the view's):
// after the first contact list for which no friend details had to be requested, or after
// the first details reply, whichever comes first. A new session does not write it again.
//
// Handlers run on the receive thread, one after the other, each inside a catch that
// writes "<handler> exception" to the debug output; a failing handler never ends the
// thread. A handler must not wait for the user-interface thread.
#pragma once

#include <atomic>
#include <string_view>

#include <json/reader.h>
#include <json/value.h>

#include "transfer_program/messaging/im_receive_thread.h"

class CImServerConnection;

class IMessageHandlers {
 public:
  virtual ~IMessageHandlers() = default;
  virtual void OnContactList(const Json::Value& element) = 0;  // fn 1
  // After each contact list: true when it wrote a details request.
  virtual bool RequestFriendDetails() = 0;
  // True when there is a contact list whose list-received flag was set; clears the flag.
  virtual bool TakeContactListReceived() = 0;
  virtual void OnFriendDetails(const Json::Value& element) = 0;     // fn 2
  virtual void OnMessageAck(const Json::Value& element) = 0;        // fn 3
  virtual void OnMessagesReceived(const Json::Value& element) = 0;  // fn 4
  virtual void OnFriendOnline(const Json::Value& element) = 0;      // fn 6
  virtual void OnForcedLogout() = 0;                                // fn 12
  virtual void OnFileOffer(const Json::Value& element) = 0;         // fn 13
  virtual void OnChatMessages(const Json::Value& element) = 0;      // fn 14
  virtual void OnSharedFileList(const Json::Value& element) = 0;    // fn 15
};

class CServerMessageDispatcher final : public IFrameSink {
 public:
  CServerMessageDispatcher(IMessageHandlers& handlers, CImServerConnection& connection)
      : m_handlers(handlers), m_connection(connection) {}

  // One frame body; called by one thread at a time (the receive thread).
  void DispatchServerMessage(std::string_view text);
  void OnFrame(std::string_view body) override { DispatchServerMessage(body); }
  bool Fn5Sent() const { return m_fn5Sent.load(); }

 private:
  // False when the rest of the frame is to be dropped.
  bool Dispatch(int32_t fn, const Json::Value& element);
  void WriteReadyOnce();

  IMessageHandlers& m_handlers;
  CImServerConnection& m_connection;
  Json::Reader m_reader;  // the receive thread's, reused for every frame
  std::atomic<bool> m_fn5Sent{false};
};
