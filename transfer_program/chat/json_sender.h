// The chat window's one way of writing a messaging frame, as its history and shared-file
// parts use it.
#pragma once

#include <string>

class IJsonSender {
 public:
  virtual ~IJsonSender() = default;
  // The JSON text as one frame; 0 when it went out.
  virtual int SendJson(const std::string& text) = 0;
};
