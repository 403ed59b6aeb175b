#include "tool/serve/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
// Holds a request line of 8 KiB and its headers, with room for the answer's headers.
constexpr size_t kConnectionMemory = 32 * 1024;
constexpr auto kDeadlineCheck = std::chrono::milliseconds(200);

int64_t nowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string systemReason(int code) { return std::strerror(code); }

MHD_Result collectField(void* list, MHD_ValueKind, const char* name, const char* value) {
  static_cast<FieldList*>(list)->emplace_back(name ? name : "", value ? value : "");
  return MHD_YES;
}

// A request that the server will not serve ends its connection, so that
// nothing the client sent after it is taken for a request of its own.
bool refuses(int status) { return status >= 400 && status < 500 && status != 404; }

void releaseBody(void* body) { delete static_cast<std::shared_ptr<const std::string>*>(body); }

// Of the library's polling threads, and of the workers.
unsigned threadCount() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

// A request whose answer waits for the call that says the request is
// complete, with the answer the handler gave.
struct HttpServer::Pending {
  Request request;
  Response reply;
};

struct HttpServer::Connection {
  int socket;
  // When its next request's headers must be in, in steady milliseconds.
  std::atomic<int64_t> deadline;
  Connection* previous = nullptr;
  Connection* next = nullptr;
};

HttpServer::HttpServer(Handler handler, FieldList fixedHeaders, const HttpLimits& limits)
    : handler_(std::move(handler)), fixedHeaders_(std::move(fixedHeaders)), limits_(limits), workers_(threadCount()) {}

HttpServer::~HttpServer() {
  if (listenSocket_ >= 0) close(listenSocket_);
}

bool HttpServer::listen(const std::string& address, int port, std::string* error) {
  std::string where = "cannot listen on " + address + " port " + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int code = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (code != 0) {
    *error = where + ": " + gai_strerror(code);
    return false;
  }
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  // Rebinding over connections still closing is allowed; sharing the port
  // with another listener is not (no SO_REUSEPORT).
  bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            (found->ai_family != AF_INET6 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
            bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
  int reason = errno;
  freeaddrinfo(found);
  if (!ok) {
    if (fd >= 0) close(fd);
    *error = where + ": " + systemReason(reason);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  listenSocket_ = fd;
  return true;
}

bool HttpServer::run(std::string* error) {
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
      &HttpServer::answer, this, MHD_OPTION_LISTEN_SOCKET, listenSocket_, MHD_OPTION_THREAD_POOL_SIZE, threadCount(),
      MHD_OPTION_CONNECTION_LIMIT,
      limits_.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.maxClientConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, limits_.timeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::completed, this, MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::notify,
      this, MHD_OPTION_END);
  if (!daemon) {
    *error = "the HTTP library would not start on the listening socket";
    return false;
  }
  listenSocket_ = -1;  // the library's now; it closes it when it stops
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      changed_.wait_for(lock, kDeadlineCheck);
      lock.unlock();
      enforceDeadlines();
      lock.lock();
    }
  }
  // Work still queued finds its clients abandoned and ends at once; every
  // waiting connection is resumed before the library stops.
  workers_.finish();
  MHD_stop_daemon(daemon);
  return true;
}

void HttpServer::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

// A connection past its deadline is shut down under the list's lock, so that
// its socket cannot have been closed and reused meanwhile; the library then
// finds it closed and lets it go.
void HttpServer::enforceDeadlines() {
  int64_t now = nowMilliseconds();
  std::lock_guard<std::mutex> lock(mutex_);
  for (Connection* c = connections_; c; c = c->next) {
    if (c->deadline.load(std::memory_order_relaxed) > now) continue;
    shutdown(c->socket, SHUT_RDWR);
    c->deadline = kNoDeadline;
  }
}

void HttpServer::notify(void* self, MHD_Connection* connection, void** socketContext,
                        MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<HttpServer*>(self);
  std::lock_guard<std::mutex> lock(server->mutex_);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto* c = new Connection{info->connect_fd, {nowMilliseconds() + 1000 * int64_t(server->limits_.timeoutSeconds)}};
    c->next = server->connections_;
    if (c->next) c->next->previous = c;
    server->connections_ = c;
    *socketContext = c;
  } else if (auto* c = static_cast<Connection*>(*socketContext)) {
    (c->previous ? c->previous->next : server->connections_) = c->next;
    if (c->next) c->next->previous = c->previous;
    delete c;
    *socketContext = nullptr;
  }
}

void HttpServer::completed(void* self, MHD_Connection* connection, void** requestContext,
                           MHD_RequestTerminationCode) {
  auto* server = static_cast<HttpServer*>(self);
  delete static_cast<Pending*>(*requestContext);
  *requestContext = nullptr;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (auto* c = info ? static_cast<Connection*>(info->socket_context) : nullptr) {
    c->deadline = nowMilliseconds() + 1000 * int64_t(server->limits_.timeoutSeconds);
  }
}

Request HttpServer::readRequest(MHD_Connection* connection, const char* url, const char* method) const {
  Request request;
  request.method = method;
  request.path = url;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectField, &request.query);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collectField, &request.headers);
  int fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
  const std::atomic<bool>* stopping = &stopping_;
  request.abandonedCheck = [fd, stopping] {
    pollfd entry{fd, POLLRDHUP, 0};
    return stopping->load(std::memory_order_relaxed) ||
           (poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
  };
  return request;
}

MHD_Result HttpServer::queue(MHD_Connection* connection, Response& reply) const {
  MHD_Response* response;
  if (reply.body) {
    auto* body = new std::shared_ptr<const std::string>(std::move(reply.body));
    response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*body)->size(), const_cast<char*>((*body)->data()), releaseBody, body);
  } else {
    response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  }
  if (!response) return MHD_NO;
  auto add = [response](const FieldList& list) {
    for (const auto& field : list) MHD_add_response_header(response, field.first.c_str(), field.second.c_str());
  };
  add(fixedHeaders_);
  add(reply.headers);
  if (refuses(reply.status)) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

// The connection waits while a worker makes its answer; resumed, it is
// called again and sends the answer. The worker leaves the response alone
// once it has resumed the connection, which may then end at once.
void HttpServer::startWork(MHD_Connection* connection, Pending* pending) {
  MHD_suspend_connection(connection);
  workers_.push([connection, pending] {
    Response& reply = pending->reply;
    if (pending->request.abandoned()) {
      logFailure(pending->request, "the request was abandoned before its work began");
      replyText(reply, 503, "the request was abandoned");
    } else {
      reply.work(reply);
    }
    reply.work = nullptr;
    MHD_resume_connection(connection);
  });
}

// The first call comes once the headers are in. An answer queued there ends
// the connection after it, which is what a refusal wants, and what a request
// with a body gets, as no body is ever read. Any other answer waits for the
// next call, which says the request is complete, so that the connection is
// kept for the client's next request; work starts there too, as the library
// calls again after a resume in the stage the connection was suspended in.
MHD_Result HttpServer::answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                              const char*, const char*, size_t* uploadSize, void** requestContext) {
  auto* server = static_cast<HttpServer*>(self);
  if (auto* pending = static_cast<Pending*>(*requestContext)) {
    *uploadSize = 0;
    if (!pending->reply.work) return server->queue(connection, pending->reply);
    server->startWork(connection, pending);
    return MHD_YES;
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (auto* c = info ? static_cast<Connection*>(info->socket_context) : nullptr) c->deadline = kNoDeadline;
  auto pending = std::make_unique<Pending>();
  pending->request = server->readRequest(connection, url, method);
  Response& reply = pending->reply;
  std::string length = pending->request.header("Content-Length");
  if ((!length.empty() && length != "0") || !pending->request.header("Transfer-Encoding").empty()) {
    replyText(reply, 413, "no request takes a body");
    return server->queue(connection, reply);
  }
  server->handler_(pending->request, reply);
  if (refuses(reply.status)) return server->queue(connection, reply);
  *requestContext = pending.release();
  return MHD_YES;
}
