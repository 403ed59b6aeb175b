// The HTTP library's server with a bound on what one request may send. The
// library limits each header line, but not how many lines come, so a client
// could feed it headers until memory ran out; here a connection reads at
// most kMaxRequestBytes for each request, which (with no request bodies
// taken) holds its request line and all its headers.
#pragma once

#include <httplib.h>

constexpr size_t kMaxRequestBytes = 64 * 1024;

class BoundedServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t socket) override;
};
