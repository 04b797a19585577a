#include "platform/ipc/MessageSocket.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/base/UniqueFd.h"

namespace platform {

std::string MessageSocketName(pid_t pid)
{
    return "mixora-windows-" + std::to_string(::getuid()) + "-" + std::to_string(pid);
}

namespace message_socket {

namespace {

// How long the sender thread waits for room in a flooded receiver before dropping a post.
constexpr auto kFloodedReceiverWait = std::chrono::milliseconds(500);

std::atomic<bool> loggedWrongSize{false};
std::atomic<bool> loggedWrongUser{false};
std::atomic<bool> loggedMalformed{false};
std::atomic<bool> loggedBindFailure{false};
std::atomic<bool> loggedSendFailure{false};
std::atomic<bool> loggedBacklogFull{false};
std::atomic<bool> loggedFlooded{false};
std::atomic<bool> loggedReceiveFailure{false};

// This process's sockets and threads. A forked child starts over with a fresh state (its parent's
// threads do not exist in it and the parent's socket name is not its own); the parent's state is
// left alone there, since its locks may have been held by threads that are gone.
struct SocketState {
    pid_t pid = ::getpid();
    std::mutex mutex;
    int receiveFd = -1;
    int sendFd = -1; // unbound, non-blocking: direct posts and answers
    std::deque<std::pair<pid_t, WindowDatagramBytes>> backlog;
    std::condition_variable backlogReady;
    bool senderStarted = false;
    bool senderBusy = false;
};

SocketState*& CurrentState()
{
    static SocketState* state = [] {
        ::pthread_atfork(nullptr, nullptr, [] {
            SocketState* parent = CurrentState();
            for (const int fd : {parent->receiveFd, parent->sendFd})
                if (fd >= 0)
                    ::close(fd);
            CurrentState() = new SocketState;
        });
        return new SocketState;
    }();
    return state;
}

// Starts a detached thread and returns once it runs its own code, so that a fork right after
// never catches the thread half-started (holding its runtime's allocator, as sanitizers' can).
template <typename Body> void StartThread(Body body)
{
    std::promise<void> started;
    std::future<void> running = started.get_future();
    std::thread([body = std::move(body), started = std::move(started)]() mutable {
        started.set_value();
        body();
    }).detach();
    running.wait();
}

ReplyAddress AbstractAddress(const std::string& name)
{
    ReplyAddress to;
    to.address.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof(to.address.sun_path) - 1);
    std::memcpy(to.address.sun_path + 1, name.data(), length);
    to.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    return to;
}

// One datagram to the socket of process `pid`, retried when a signal interrupts it; errno tells
// why it failed.
ssize_t SendToProcess(int fd, pid_t pid, const void* bytes, size_t size)
{
    const ReplyAddress to = AbstractAddress(MessageSocketName(pid));
    ssize_t sent = -1;
    while ((sent = ::sendto(
                fd, bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to.address), to.length))
            < 0
        && errno == EINTR) { }
    return sent;
}

int OpenSocket(bool passCredentials, bool nonBlocking)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd >= 0 && passCredentials) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    }
    return fd;
}

struct Received {
    WindowDatagram datagram;
    ReplyAddress from;
    pid_t sender = 0;
};

// Closes any descriptors a peer attached; window messages never carry any.
void CloseAttachedDescriptors(msghdr& header)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            ::close(fd);
        }
    }
}

std::optional<ucred> SenderCredentials(msghdr& header)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS
            && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
            return credentials;
        }
    }
    return std::nullopt;
}

// Reads one datagram; empty (after logging the first of each kind of problem) when it is not a
// well-formed datagram from a process of this user. `failed` is set when the socket itself fails.
std::optional<Received> ReceiveOne(int fd, bool& failed)
{
    uint8_t bytes[kWindowDatagramSize + 1]; // the spare byte reveals an oversized datagram
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
    Received received;
    iovec part{bytes, sizeof(bytes)};
    msghdr header{};
    header.msg_name = &received.from.address;
    header.msg_namelen = sizeof(received.from.address);
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t size = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
    failed = size < 0 && errno != EINTR && errno != EAGAIN;
    if (size < 0)
        return std::nullopt;
    CloseAttachedDescriptors(header);
    received.from.length = header.msg_namelen;
    const std::optional<ucred> credentials = SenderCredentials(header);
    if (!credentials || credentials->uid != ::getuid()) {
        LogOnce(loggedWrongUser, "window messages: dropped a datagram from another user");
        return std::nullopt;
    }
    if (static_cast<size_t>(size) != kWindowDatagramSize || (header.msg_flags & MSG_TRUNC)) {
        LogOnce(loggedWrongSize, "window messages: dropped a datagram of the wrong size");
        return std::nullopt;
    }
    const std::optional<WindowDatagram> datagram = DecodeWindowDatagram({bytes, kWindowDatagramSize});
    if (!datagram) {
        LogOnce(loggedMalformed, "window messages: dropped a malformed datagram");
        return std::nullopt;
    }
    received.datagram = *datagram;
    received.sender = credentials->pid;
    return received;
}

void ReceiverLoop(int fd, const DatagramHandler& handler)
{
    for (;;) {
        bool failed = false;
        if (const std::optional<Received> received = ReceiveOne(fd, failed))
            handler(received->datagram, received->from);
        else if (failed) {
            LogOnce(loggedReceiveFailure,
                "window messages: the receiving socket failed; no more messages from other processes");
            return;
        }
    }
}

// Sends one datagram on a non-blocking socket: true when it went out or its receiver is gone (a
// dropped post), false when the receiver's queue is full.
bool SendNow(int fd, const WindowDatagramBytes& bytes, const ReplyAddress& to)
{
    for (;;) {
        if (::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&to.address), to.length)
            >= 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return false;
        if (errno != ECONNREFUSED && errno != ENOENT)
            LogOnce(loggedSendFailure, "window messages: a datagram could not be sent");
        return true;
    }
}

// Delivers queued posts in order, waiting a bounded time for room in each receiver.
void SenderLoop(SocketState* state)
{
    const UniqueFd fd(OpenSocket(false, false));
    const timeval wait{
        0, std::chrono::duration_cast<std::chrono::microseconds>(kFloodedReceiverWait).count()};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->senderBusy = false;
        state->backlogReady.wait(lock, [&] { return !state->backlog.empty(); });
        const auto [pid, bytes] = state->backlog.front();
        state->backlog.pop_front();
        state->senderBusy = true;
        lock.unlock();
        const ssize_t sent = SendToProcess(fd.Get(), pid, bytes.data(), bytes.size());
        const bool flooded = sent < 0 && errno == EAGAIN;
        lock.lock();
        if (flooded) {
            // A receiver that takes nothing for this long is stuck: its other waiting posts are
            // dropped too, so that it cannot hold up the posts to everyone else.
            LogOnce(loggedFlooded, "window messages: a receiver stayed flooded; posts to it were dropped");
            std::erase_if(state->backlog, [pid = pid](const auto& waiting) { return waiting.first == pid; });
        }
    }
}

int SendSocket(SocketState& state)
{
    std::lock_guard lock(state.mutex);
    if (state.sendFd < 0)
        state.sendFd = OpenSocket(false, true);
    return state.sendFd;
}

void QueueForSender(SocketState& state, pid_t pid, const WindowDatagramBytes& bytes)
{
    bool start = false;
    {
        std::lock_guard lock(state.mutex);
        start = !state.senderStarted;
        state.senderStarted = true;
    }
    if (start)
        StartThread([&state] { SenderLoop(&state); });
    std::lock_guard lock(state.mutex);
    if (state.backlog.size() >= kMaxQueuedMessages) {
        LogOnce(loggedBacklogFull, "window messages: the send queue is full; posts were dropped");
        return;
    }
    state.backlog.emplace_back(pid, bytes);
    state.backlogReady.notify_one();
}

bool SenderHasWork(SocketState& state)
{
    std::lock_guard lock(state.mutex);
    return !state.backlog.empty() || state.senderBusy;
}

std::optional<Received> AwaitAnswer(
    int fd, pid_t pid, const WindowDatagram& query, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        const int count = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (count == 0 || (count < 0 && errno != EINTR))
            return std::nullopt;
        bool failed = false;
        std::optional<Received> received = count > 0 ? ReceiveOne(fd, failed) : std::nullopt;
        if (failed)
            return std::nullopt;
        if (received && received->sender == pid && received->datagram.kind == DatagramKind::answer
            && received->datagram.queryId == query.queryId && received->datagram.window == query.window)
            return received;
    }
}

} // namespace

void LogOnce(std::atomic<bool>& logged, const char* text)
{
    if (!logged.exchange(true))
        std::fprintf(stderr, "%s\n", text);
}

bool StartReceiver(DatagramHandler handler)
{
    SocketState& state = *CurrentState();
    std::lock_guard lock(state.mutex);
    if (state.receiveFd >= 0)
        return true;
    const int fd = OpenSocket(true, false);
    const ReplyAddress self = AbstractAddress(MessageSocketName(state.pid));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&self.address), self.length) != 0) {
        if (fd >= 0)
            ::close(fd);
        LogOnce(loggedBindFailure,
            "window messages: cannot bind this process's socket; other processes cannot post to it");
        return false;
    }
    state.receiveFd = fd;
    StartThread([fd, handler = std::move(handler)] { ReceiverLoop(fd, handler); });
    return true;
}

void SendPost(pid_t pid, const WindowDatagram& datagram)
{
    SocketState& state = *CurrentState();
    const WindowDatagramBytes bytes = EncodeWindowDatagram(datagram);
    const int fd = SendSocket(state);
    if (!SenderHasWork(state) && SendNow(fd, bytes, AbstractAddress(MessageSocketName(pid))))
        return;
    QueueForSender(state, pid, bytes);
}

void SendAnswer(const ReplyAddress& to, const WindowDatagram& datagram)
{
    SocketState& state = *CurrentState();
    if (!SendNow(SendSocket(state), EncodeWindowDatagram(datagram), to))
        LogOnce(loggedSendFailure, "window messages: an answer could not be sent");
}

QueryResult Query(pid_t pid, const WindowDatagram& query, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A query without a wait sends without blocking: a send time-out of zero would mean no limit
    // at all when the receiver's queue is full.
    const bool mayWait = timeout.count() > 0;
    const UniqueFd fd(OpenSocket(true, !mayWait));
    sockaddr_un automatic{};
    automatic.sun_family = AF_UNIX;
    if (fd.Get() < 0
        || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&automatic), sizeof(sa_family_t)) != 0)
        return {QueryStatus::timedOut, 0};
    if (mayWait) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
        const timeval wait{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    }
    const WindowDatagramBytes bytes = EncodeWindowDatagram(query);
    const ssize_t sent = SendToProcess(fd.Get(), pid, bytes.data(), bytes.size());
    if (sent < 0)
        return {errno == EAGAIN ? QueryStatus::timedOut : QueryStatus::processGone, 0};
    const std::optional<Received> answer = AwaitAnswer(fd.Get(), pid, query, deadline);
    if (!answer)
        return {QueryStatus::timedOut, 0};
    if (answer->datagram.status != AnswerStatus::answered)
        return {QueryStatus::noWindow, 0};
    return {QueryStatus::answered, answer->datagram.result};
}

} // namespace message_socket

} // namespace platform
