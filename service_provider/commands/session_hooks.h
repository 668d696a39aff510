// What an account session asks of some handlers beyond IServiceCommandHandler. The
// session reaches it by a cast of the handler (handlers live in the session's module):
// the download and directory handlers reload their folders when the account's settings
// change, and a handler that runs an HTTP transfer on the session thread gives it up when
// the session is torn down.
#pragma once

class IServiceSessionHooks {
 public:
  // The session calls it on the storage's listener thread, for handlers of the type
  // that the storage event names ("SCFD" for the download folder, "SCDI" for the shared
  // folders). Replaces the values under the handler's critical section.
  virtual void ReloadPaths() {}
  // Called from the thread that tears the session down, while the session thread may be
  // inside the handler: makes a running transfer fail soon. Must not block.
  virtual void CancelTransfer() {}

 protected:
  ~IServiceSessionHooks() = default;
};
