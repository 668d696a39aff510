// The messaging frame, the same in both directions; frames follow each other on the
// stream with nothing between them:
//
//   offset  size  field
//   0       4     body length N: unsigned, big-endian, the body's byte count
//   4       4     compression flag ("gzip"): big-endian; always written 0, ignored when read
//   8       N     body: UTF-8 JSON text of one array of objects that carry an "fn" code
//
// N = 0 carries no body. Written bodies are FastWriter texts (final line feed counted) or
// the fixed literals below, whose length is their own byte count. This unit is the only
// place that packs or unpacks a header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t kFrameHeaderBytes = 8;
// The receive thread reads a body in requests of at most this many bytes.
constexpr size_t kFrameChunkBytes = 2048;
// A longer body is read and thrown away, so the stream stays in step.
constexpr uint32_t kFrameMaxBodyBytes = 16u << 20;

// Fixed bodies the client writes.
constexpr std::string_view kReadyBody = "[{\"fn\":5}]";
constexpr std::string_view kKeepAliveBody = "[{\"fn\":10}]";
constexpr std::string_view kLogoutBody = "[{\"fn\":11}]";

struct FrameHeader {
  uint32_t length = 0;
  uint32_t gzip = 0;
};

void EncodeFrameHeader(const FrameHeader& header, unsigned char out[kFrameHeaderBytes]);
FrameHeader DecodeFrameHeader(const unsigned char in[kFrameHeaderBytes]);
