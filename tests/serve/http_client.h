// A plain HTTP/1.1 client over one socket, for the server tests: it sends
// what it is given and reads answers by their Content-Length, so that tests
// can also send what no well-behaved client would.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  HeaderList headers;
  std::string body;

  // The first header of that name (compared without case), or "".
  std::string header(const std::string& name) const;
};

class HttpClient {
 public:
  // `from`: the local address the connection comes from, as another client's would.
  explicit HttpClient(int port, std::string from = "127.0.0.1") : port_(port), from_(std::move(from)) {}
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET (or another method) on the connection kept open, opening one when
  // there is none; nothing when the server closes it without an answer.
  std::optional<HttpReply> get(const std::string& path, const HeaderList& headers = {},
                               const std::string& method = "GET");
  // The raw bytes, on the open connection.
  bool send(const std::string& bytes);
  // The next answer on the connection; a HEAD's or a 304's has no body.
  std::optional<HttpReply> read(bool withBody = true);
  // True when the server has closed the connection: it reads to the end,
  // waiting at most `seconds`.
  bool closedWithin(double seconds);
  bool connect();
  void close();

 private:
  bool fill(double seconds);

  int port_;
  std::string from_;
  int socket_ = -1;
  std::string buffer_;
};
