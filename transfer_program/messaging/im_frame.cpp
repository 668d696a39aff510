/*
 * Packs and unpacks the eight-byte header as two big-endian 32-bit words, length first, then flag.
 */
#include "transfer_program/messaging/im_frame.h"

#include "platform/base/byte_order.h"

using byte_order::GetBigEndian32;
using byte_order::PutBigEndian32;

// A length of 10 (the ready body) gives 00 00 00 0A, then four zero bytes.
void EncodeFrameHeader(const FrameHeader& header, unsigned char out[kFrameHeaderBytes]) {
  PutBigEndian32(out, header.length);
  PutBigEndian32(out + 4, header.gzip);
}

FrameHeader DecodeFrameHeader(const unsigned char in[kFrameHeaderBytes]) {
  return FrameHeader{GetBigEndian32(in), GetBigEndian32(in + 4)};
}
