#include "transfer_program/chat/file_server_frame.h"

namespace {

void PutBigEndian32(uint32_t value, uint8_t* out) {
  out[0] = uint8_t(value >> 24);
  out[1] = uint8_t(value >> 16);
  out[2] = uint8_t(value >> 8);
  out[3] = uint8_t(value);
}

uint32_t GetBigEndian32(const uint8_t* in) {
  return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | uint32_t(in[3]);
}

}  // namespace

void EncodeFileServerHeader(const FRAME_HEADER& header, uint8_t out[kFrameHeaderBytes]) {
  PutBigEndian32(header.commandLength, out);
  PutBigEndian32(header.dataLength, out + 4);
  PutBigEndian32(header.typeLength, out + 8);
}

FRAME_HEADER DecodeFileServerHeader(const uint8_t in[kFrameHeaderBytes]) {
  return FRAME_HEADER{GetBigEndian32(in), GetBigEndian32(in + 4), GetBigEndian32(in + 8)};
}

