// The HTTP side of the server, on Debian's event-driven HTTP library: a pool
// of threads, each polling its share of the connections, under the library's
// bounds on connections in all and per client, on each connection's memory
// and on idle time; and one bound of our own, a total deadline for a
// request's headers, which a client that sends a byte now and then would
// otherwise stretch without end. Answers that take work (Response::work) go
// to a queue of worker threads while their connection waits, so that one
// long answer holds up no other connection.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tool/serve/message.h"
#include "tool/serve/work_queue.h"

struct HttpLimits {
  unsigned maxConnections = 4096;
  unsigned maxClientConnections = 256;  // from one address
  // A request's headers must have come this long after the connection opened
  // or the previous response was sent; it is also the idle time after which
  // a connection is closed.
  unsigned timeoutSeconds = 10;
};

class HttpServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  // `fixedHeaders` go out with every response the handler gives.
  HttpServer(Handler handler, FieldList fixedHeaders, const HttpLimits& limits);
  ~HttpServer();

  // Binds and listens; a port in use (or any other refusal) is an error that
  // gives the system's reason. Port 0 takes a free one: see port().
  bool listen(const std::string& address, int port, std::string* error);
  int port() const { return port_; }
  // Serves until stop(), which any thread (not a signal handler) may call.
  // Work in progress is told to stop (Request::abandoned), so that run()
  // returns soon whatever clients do.
  bool run(std::string* error);
  void stop();

  struct Connection;

 private:
  static MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char* uploadData, size_t* uploadSize, void** requestContext);
  static void completed(void* self, MHD_Connection* connection, void** requestContext,
                        MHD_RequestTerminationCode code);
  static void notify(void* self, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code);
  Request readRequest(MHD_Connection* connection, const char* url, const char* method) const;
  MHD_Result queue(MHD_Connection* connection, Response& reply) const;
  struct Pending;
  void startWork(MHD_Connection* connection, Pending* pending);
  void enforceDeadlines();

  Handler handler_;
  FieldList fixedHeaders_;
  HttpLimits limits_;
  int listenSocket_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  WorkQueue workers_;

  // Open connections, in a list that the deadline thread walks.
  std::mutex mutex_;
  std::condition_variable changed_;
  Connection* connections_ = nullptr;
};
