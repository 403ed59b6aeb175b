// A request as the server's handlers see it and the response they give,
// apart from the HTTP library that carries them, and the replies that every
// handler builds the same way.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using FieldList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent: "GET", "HEAD", ...
  std::string path;    // percent-decoded, without the query
  FieldList query;     // name and value of each query parameter, decoded, in order
  FieldList headers;   // as received; names in any case

  // The value of the first header of that name (compared without case), or "".
  std::string header(const std::string& name) const;
  // Every value of that header joined with ", ", as a list header sent in
  // several lines means.
  std::string headerList(const std::string& name) const;
  // The value of the first query parameter of that name, or null.
  const std::string* queryValue(const std::string& name) const;

  // True once the client has gone or the server is stopping: work of more
  // than one tile asks between tiles and gives up.
  bool abandoned() const { return abandonedCheck && abandonedCheck(); }
  std::function<bool()> abandonedCheck;
};

struct Response {
  int status = 200;
  FieldList headers;
  // Shared, so that a cached tile goes out without a copy. Null: no body.
  std::shared_ptr<const std::string> body;
  // Left by a handler whose answer takes real work (tiles to read and
  // encode): the server runs it on a worker thread, never on one that polls
  // connections, and sends the response it leaves. When the client has gone
  // by then, it does not run.
  std::function<void(Response&)> work;

  // Replaces any header of that name.
  void setHeader(const std::string& name, const std::string& value);
  void setBody(std::string bytes, const std::string& contentType);
  void setBody(std::shared_ptr<const std::string> bytes, const std::string& contentType);
};

// A strong tag of the bytes: the same bytes give the same tag, whatever made them.
std::string entityTag(const std::string& body);

// Whether an If-None-Match value names the tag: "*", or a list of tags,
// weak (W/"...") or strong, compared weakly as a GET is.
bool noneMatchNames(const std::string& ifNoneMatch, const std::string& etag);

// 200 with the body, or 304 when the request's If-None-Match names its tag;
// both with the tag and the caching given.
void replyEntity(const Request& request, Response& response, std::shared_ptr<const std::string> body,
                 const std::string& contentType, const char* caching, const std::string& etag);
void replyEntity(const Request& request, Response& response, const std::string& body, const std::string& contentType,
                 const char* caching);
// A body that stays the same while the server runs, its tag worked out once.
struct FixedBody {
  std::shared_ptr<const std::string> bytes;
  std::string etag;
};
FixedBody fixedBody(std::string bytes);
void replyEntity(const Request& request, Response& response, const FixedBody& body, const std::string& contentType,
                 const char* caching);

// A short text that is not kept by caches.
void replyText(Response& response, int status, const std::string& text);
// One line on standard error for a request that failed, whatever its decoded path holds.
void logFailure(const Request& request, const std::string& reason);
