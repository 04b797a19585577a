#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include "platform/ipc/WindowDatagram.h"
#include "platform/ipc/WindowMessages.h"

// The datagram transport under window messages: one receiving socket per process in the abstract
// namespace, a sender for posts that never blocks its caller, and the round trip of a query.
// Used by WindowMessages.cpp only.
namespace platform::message_socket {

// Where an answer to a query goes: the querying socket's own (automatically bound) address.
struct ReplyAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// Called on the receiver thread for each well-formed datagram from a process of this user.
using DatagramHandler = std::function<void(const WindowDatagram& datagram, const ReplyAddress& from)>;

// Binds this process's socket and starts its receiver thread, once per process (again in a
// forked child). Returns false (and logs once) when the socket cannot be bound.
bool StartReceiver(DatagramHandler handler);

// Sends a posted message to process `pid` without blocking the caller: when that process's
// socket is full the datagram waits in this process's bounded send queue, delivered in order by a
// sender thread. A datagram to a process that is gone is dropped.
void SendPost(pid_t pid, const WindowDatagram& datagram);

// Sends an answer back to a querying socket; dropped when that socket is gone.
void SendAnswer(const ReplyAddress& to, const WindowDatagram& datagram);

// Sends a query to process `pid` from a socket of its own and waits at most `timeout` for the
// matching answer from that process. With a `timeout` of 0 (or less) it never blocks, not even
// when that process's queue is full.
[[nodiscard]] QueryResult Query(pid_t pid, const WindowDatagram& query, std::chrono::milliseconds timeout);

// Writes `text` to standard error the first time it is called with this flag.
void LogOnce(std::atomic<bool>& logged, const char* text);

} // namespace platform::message_socket
