/*
 * Takes uploads one connection at a time on one thread. Run accepts a connection and Receive
 * parses the header and reads the announced bytes. Run then sends the reply the test set, closes
 * the connection, and only then records the upload and wakes WaitForUploads. The reply and the
 * upload list are shared with the test's thread under one mutex.
 */
#include "tests/fakes/fake_upload_sink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

namespace {

constexpr std::chrono::milliseconds kReadTimeout = std::chrono::seconds(20);

}  // namespace

size_t ParseUploadHeader(const std::string& bytes, FakeUpload* upload) {
  const size_t first = bytes.find('|');
  // The uuid ends at the first bar, and a first bar beyond kMaxHeaderBytes rejects the header.
  if (first == std::string::npos || first > FakeUploadSink::kMaxHeaderBytes) return 0;
  // Each later bar is tried as the start of the length. In "u|/a|b|0|" the bar before "b" fails,
  // and the one before "0|" gives path "/a|b" and size 9.
  for (size_t bar = bytes.find('|', first + 1); bar != std::string::npos && bar < FakeUploadSink::kMaxHeaderBytes;
       bar = bytes.find('|', bar + 1)) {
    size_t i = bar + 1;
    if (i < bytes.size() && bytes[i] == '-') ++i;
    const size_t digits = i;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - digits < 18) ++i;
    // No digits, bytes ran out (the header may still be arriving), or no closing bar: the next bar
    // is tried.
    if (i == digits || i >= bytes.size() || bytes[i] != '|') continue;
    upload->uuid = bytes.substr(0, first);
    upload->path = bytes.substr(first + 1, bar - first - 1);
    upload->announced = std::stoll(bytes.substr(bar + 1, i - bar - 1));
    // The size counts the closing bar: "u|/p|5|hello" returns 7.
    return i + 1;
  }
  // A malformed header and an incomplete one both give 0, so the caller keeps reading.
  return 0;
}

FakeUploadSink::FakeUploadSink() {
  if (m_listener.Port() == 0) return;
  m_thread = std::thread([this] { Run(); });
}

FakeUploadSink::~FakeUploadSink() { Stop(); }

void FakeUploadSink::Stop() {
  m_listener.Wake();
  if (m_thread.joinable()) m_thread.join();
}

void FakeUploadSink::SetReply(std::string reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_reply = std::move(reply);
}

std::vector<FakeUpload> FakeUploadSink::Uploads() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_uploads;
}

bool FakeUploadSink::WaitForUploads(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_uploads.size() >= count; });
}

FakeUpload FakeUploadSink::Receive(int client) {
  FakeUpload upload;
  std::string data;
  size_t headerSize = 0;
  char bytes[8192];
  for (;;) {
    if (headerSize == 0) {
      headerSize = ParseUploadHeader(data, &upload);
      // With no header after more than kMaxHeaderBytes + 24 bytes, it gives up: announced stays -1
      // and there is no content.
      if (headerSize == 0 && data.size() > kMaxHeaderBytes + 24) return upload;
      if (headerSize) data.erase(0, headerSize);
    }
    // A negative length never completes here, so the upload is read until the peer closes or a
    // limit is hit.
    if (headerSize && upload.announced >= 0 && data.size() >= size_t(upload.announced)) {
      // Bytes past the announced length, arriving in the same read, leave the upload incomplete.
      upload.complete = data.size() == size_t(upload.announced);
      break;
    }
    // Ends on the content limit, on 20 s without data, or when the peer closes or fails.
    if (data.size() > kMaxContentBytes || !m_listener.WaitReadable(client, kReadTimeout)) break;
    const ssize_t n = ::recv(client, bytes, sizeof(bytes), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(bytes, size_t(n));
  }
  // Without a parsed header the bytes are dropped.
  if (headerSize) upload.content = std::move(data);
  return upload;
}

void FakeUploadSink::Run() {
  for (;;) {
    const int client = m_listener.Accept();
    if (client < 0) return;
    FakeUpload upload = Receive(client);
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      reply = m_reply;
    }
    if (!reply.empty()) SendAllTo(client, reply.data(), reply.size());
    ::close(client);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Recorded only after the close, so a passed WaitForUploads means the connection has ended.
      m_uploads.push_back(std::move(upload));
    }
    m_changed.notify_all();
  }
}

}  // namespace testing_support
