// The fast way between the engine and a child host on the same system
// (POSIX, not under wine): both map one shared-memory region, hold the
// messages there and spin briefly on a sequence number; the pipes only ring
// a doorbell for a side that went to sleep, and tell of a child that died.
//
// Each direction has a mailbox: the writer copies a whole message (header
// and payload, as on the pipes) into it, stores its length, then advances
// `sequence`; when the reader has said it sleeps, the writer also writes a
// byte on the pipe. The reader copies the message out before it reads any
// of it, so a writer that changes the mailbox meanwhile (the child is as
// untrusted as its plug-in) changes nothing read, and checks the length
// against the mailbox's size.
#pragma once

#include "child/Protocol.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plughost::child {

constexpr std::size_t kMailboxBytes = 12 + std::size_t{kMaxPayload};

struct Mailbox {
  std::atomic<uint32_t> sequence; // messages posted so far
  std::atomic<uint32_t> sleeping; // 1: the reader waits on the pipe
  std::atomic<uint32_t> length;   // bytes of the message posted last
  uint32_t reserved;
  uint8_t bytes[kMailboxBytes];
};

struct SharedRegion {
  Mailbox toChild, toParent;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the mailboxes need lock-free words");

} // namespace plughost::child
