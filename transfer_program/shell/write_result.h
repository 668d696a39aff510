// What a write to one of the servers' connections (messaging, file server) answers.
#pragma once

inline constexpr int kWriteDone = 0;       // every byte went out
inline constexpr int kWriteFailed = -1;    // a send failed, or the connection is gone
inline constexpr int kWriteTimedOut = -2;  // a send ran past the time allowed
