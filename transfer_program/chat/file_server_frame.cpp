/*
 * Packs and unpacks the 12-byte frame header as three unsigned 32-bit big-endian lengths: command
 * at offset 0, data at 4, type at 8.
 */
#include "transfer_program/chat/file_server_frame.h"

#include "platform/base/byte_order.h"

using byte_order::GetBigEndian32;
using byte_order::PutBigEndian32;

void EncodeFileServerHeader(const FRAME_HEADER& header, uint8_t out[kFrameHeaderBytes]) {
  PutBigEndian32(out, header.commandLength);
  PutBigEndian32(out + 4, header.dataLength);
  PutBigEndian32(out + 8, header.typeLength);
}

FRAME_HEADER DecodeFileServerHeader(const uint8_t in[kFrameHeaderBytes]) {
  return FRAME_HEADER{GetBigEndian32(in), GetBigEndian32(in + 4), GetBigEndian32(in + 8)};
}

