/*
 * Serves the requests of one connection in turn and closes its socket at the end.
 * process_and_close_socket makes one ConnectionStream for the whole connection and hands it to the
 * library for each request, so bytes read ahead stay in its buffer. startRequest must run before
 * each request, since read counts the bytes it hands out and fails once the allowance is spent.
 */
#include "tool/serve/bounded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// The wait is cut to whole milliseconds: 5 seconds and 250000 microseconds give 5250. An
// interrupted poll starts again with the full time. POLLHUP counts as ready, so that a reader goes
// on to recv and learns of the close there.
bool waitFor(socket_t socket, short events, time_t seconds, time_t microseconds) {
  pollfd entry{socket, events, 0};
  int milliseconds = static_cast<int>(seconds * 1000 + microseconds / 1000);
  int ready;
  do {
    ready = poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & (events | POLLHUP)) != 0;
}

void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// A connection's socket, read through a buffer that lives as long as the
// connection, so that nothing of a following request is lost between two.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(socket_t socket, time_t readSeconds, time_t readMicroseconds, time_t writeSeconds,
                   time_t writeMicroseconds)
      : socket_(socket),
        readSeconds_(readSeconds),
        readMicroseconds_(readMicroseconds),
        writeSeconds_(writeSeconds),
        writeMicroseconds_(writeMicroseconds) {}

  // Each request starts a fresh allowance.
  void startRequest() { requestBytes_ = 0; }
  bool hasBuffered() const { return start_ < end_; }

  bool is_readable() const override {
    return hasBuffered() || waitFor(socket_, POLLIN, readSeconds_, readMicroseconds_);
  }
  bool is_writable() const override { return waitFor(socket_, POLLOUT, writeSeconds_, writeMicroseconds_); }

  ssize_t read(char* out, size_t size) override {
    if (requestBytes_ >= kMaxRequestBytes) return -1;
    // With 65000 of the 65536 bytes used, a read of 4096 is cut to 536.
    size = std::min(size, kMaxRequestBytes - requestBytes_);
    if (!hasBuffered()) {
      if (!waitFor(socket_, POLLIN, readSeconds_, readMicroseconds_)) return -1;
      ssize_t got;
      do {
        got = recv(socket_, buffer_, sizeof buffer_, 0);
      } while (got < 0 && errno == EINTR);
      // Zero means the peer closed its side; it is passed on as it is, and the buffer stays empty.
      if (got <= 0) return got;
      start_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t n = std::min(size, end_ - start_);
    std::memcpy(out, buffer_ + start_, n);
    start_ += n;
    // Bytes are counted when handed out, not when received, so those of a following request
    // already in the buffer fall to that request's allowance.
    requestBytes_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* data, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
      // default ends the process. send may take only part of the data, and the returned count
      // tells the caller.
      sent = send(socket_, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressOf(address, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressOf(address, ip, port);
  }
  socket_t socket() const override { return socket_; }

 private:
  socket_t socket_;
  time_t readSeconds_, readMicroseconds_, writeSeconds_, writeMicroseconds_;
  char buffer_[4096];
  size_t start_ = 0, end_ = 0;
  size_t requestBytes_ = 0;
};

}  // namespace

// The library's own keep-alive loop, over the bounded stream.
bool BoundedServer::process_and_close_socket(socket_t socket) {
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ConnectionStream stream(socket, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_);
  bool served = false;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    // poll cannot see bytes already moved into the buffer, so a request waiting there must be
    // looked for first, or it would sit out the keep-alive timeout.
    if (!stream.hasBuffered() && !waitFor(socket, POLLIN, keep_alive_timeout_sec_, 0)) break;
    stream.startRequest();
    bool closed = false;
    served = process_request(stream, left == 1, closed, nullptr);
    if (!served || closed) break;
  }
  shutdown(socket, SHUT_RDWR);
  close(socket);
  return served;
}
