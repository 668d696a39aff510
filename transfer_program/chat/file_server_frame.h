// Frames of the file server's job protocol, the same in both directions:
//
//   offset  size            field
//   0       4               command length in bytes, unsigned, big-endian
//   4       4               data length in bytes, unsigned, big-endian
//   8       4               type length, unsigned, big-endian; 0 in every frame we write
//   12      command length  command text: one JSON object, UTF-8, no terminating zero
//   ...     data length     data bytes (file contents), only when the data length is not 0
//   ...     type length     type bytes: never written by us, read only to be dropped
//
// This unit is the only place these bytes are packed and unpacked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

constexpr size_t kFrameHeaderBytes = 12;
// Bounds on what a received frame may announce; a larger one ends the connection.
constexpr uint32_t kMaxCommandBytes = 1u << 20;
constexpr uint32_t kMaxDownloadBlockBytes = 1000000;
constexpr uint32_t kDownloadDataSlack = 64u << 10;
constexpr uint32_t kMaxFrameDataBytes = kMaxDownloadBlockBytes + kDownloadDataSlack;
constexpr uint32_t kMaxTypeBytes = 64u << 10;

struct FRAME_HEADER {
  uint32_t commandLength = 0;
  uint32_t dataLength = 0;
  uint32_t typeLength = 0;
};

void EncodeFileServerHeader(const FRAME_HEADER& header, uint8_t out[kFrameHeaderBytes]);
FRAME_HEADER DecodeFileServerHeader(const uint8_t in[kFrameHeaderBytes]);

// Bytes that a resize leaves as they are: a block is received over them at once, so
// zeroing a megabyte first would only cost time.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};
using FrameBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// One received frame as a receive thread hands it to its worker: the command text, and
// the data bytes when the frame's data was read (empty otherwise: a frame on the command
// connection never carries its data along).
struct FileServerFrame {
  std::string command;
  FrameBytes data;
};
