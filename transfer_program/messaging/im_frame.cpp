#include "transfer_program/messaging/im_frame.h"

namespace {

void PutBigEndian32(uint32_t value, unsigned char* out) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

uint32_t GetBigEndian32(const unsigned char* in) {
  return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | uint32_t(in[3]);
}

}  // namespace

void EncodeFrameHeader(const FrameHeader& header, unsigned char out[kFrameHeaderBytes]) {
  PutBigEndian32(header.length, out);
  PutBigEndian32(header.gzip, out + 4);
}

FrameHeader DecodeFrameHeader(const unsigned char in[kFrameHeaderBytes]) {
  return FrameHeader{GetBigEndian32(in), GetBigEndian32(in + 4)};
}
