#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

// Limits each wait for more bytes, not the whole answer: the count restarts with every fill().
constexpr double kAnswerSeconds = 30;

}  // namespace

std::string HttpReply::header(const std::string& name) const {
  for (const auto& field : headers) {
    if (strcasecmp(field.first.c_str(), name.c_str()) == 0) return field.second;
  }
  return "";
}

HttpClient::~HttpClient() { close(); }

bool HttpClient::connect() {
  close();
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{}, address{};
  local.sin_family = address.sin_family = AF_INET;
  inet_pton(AF_INET, from_.c_str(), &local.sin_addr);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // Binding first fixes the source address; the port in `local` stays zero, so the system picks a
  // free one.
  if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  close();
  return false;
}

void HttpClient::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  // Bytes left from the old connection would otherwise be parsed as the start of the next one's
  // answer.
  buffer_.clear();
}

bool HttpClient::send(const std::string& bytes) {
  if (socket_ < 0 && !connect()) return false;
  for (size_t at = 0; at < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    ssize_t sent = ::send(socket_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += static_cast<size_t>(sent);
  }
  return true;
}

// More bytes into the buffer; false at the end of the stream or after `seconds`.
bool HttpClient::fill(double seconds) {
  pollfd entry{socket_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  char chunk[65536];
  ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(got));
  return true;
}

std::optional<HttpReply> HttpClient::read(bool withBody) {
  if (socket_ < 0) return std::nullopt;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(kAnswerSeconds)) return std::nullopt;
  }
  HttpReply reply;
  // Keeps the last header's line break, so the loop below finds an end for every line.
  std::string head = buffer_.substr(0, end + 2);
  buffer_.erase(0, end + 4);
  size_t lineEnd = head.find("\r\n");
  // "HTTP/1.1 200" is 12 characters, with the status from offset 9.
  if (head.compare(0, 5, "HTTP/") != 0 || head.size() < 12) return std::nullopt;
  reply.status = std::atoi(head.c_str() + 9);
  for (size_t at = lineEnd + 2; at < head.size();) {
    size_t next = head.find("\r\n", at), colon = head.find(':', at);
    // Without a colon, find gives npos, which is above `next`, so the line is skipped.
    if (colon < next) {
      size_t value = head.find_first_not_of(' ', colon + 1);
      reply.headers.emplace_back(head.substr(at, colon - at), head.substr(value, next - value));
    }
    at = next + 2;
  }
  size_t length = std::strtoull(reply.header("Content-Length").c_str(), nullptr, 10);
  // Such answers may state a length yet send no body; waiting for it would run into the time
  // limit.
  if (!withBody || reply.status == 304) length = 0;
  while (buffer_.size() < length) {
    if (!fill(kAnswerSeconds)) return std::nullopt;
  }
  reply.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  // Comes after the body is taken, since close() empties buffer_.
  if (strcasecmp(reply.header("Connection").c_str(), "close") == 0) close();
  return reply;
}

std::optional<HttpReply> HttpClient::get(const std::string& path, const HeaderList& headers,
                                         const std::string& method) {
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& field : headers) request += field.first + ": " + field.second + "\r\n";
  request += "\r\n";
  // A kept connection the server has meanwhile closed is opened again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Noted before send(), which may connect itself. Failure on a fresh connection is final; on a
    // kept one, close() makes the second attempt fresh.
    bool fresh = socket_ < 0;
    if (send(request)) {
      std::optional<HttpReply> reply = read(method != "HEAD");
      if (reply || fresh) return reply;
    } else if (fresh) {
      return std::nullopt;
    }
    close();
  }
  return std::nullopt;
}

bool HttpClient::closedWithin(double seconds) {
  if (socket_ < 0) return true;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{socket_, POLLIN, 0};
    // The added millisecond keeps a remainder under 1 ms from becoming a zero timeout that spins.
    if (poll(&entry, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char chunk[4096];
    ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      close();
      return true;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}
