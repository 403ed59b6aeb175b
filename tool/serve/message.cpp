/*
 * Looks up and sets header fields, and builds the replies that handlers share. The replyEntity
 * overloads all end in the one that takes a tag: it sets the caching headers, asks noneMatchNames
 * whether the client already holds the body, and leaves either a 304 or the body. entityTag works
 * out the tag, per call or once through fixedBody.
 */
#include "tool/serve/message.h"

#include <libdeflate.h>
#include <strings.h>

#include <cstdio>

namespace {

bool sameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool isSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string Request::header(const std::string& name) const {
  for (const auto& field : headers) {
    if (sameName(field.first, name)) return field.second;
  }
  return "";
}

std::string Request::headerList(const std::string& name) const {
  std::string list;
  for (const auto& field : headers) {
    if (!sameName(field.first, name)) continue;
    if (!list.empty()) list += ", ";
    list += field.second;
  }
  return list;
}

const std::string* Request::queryValue(const std::string& name) const {
  for (const auto& field : query) {
    // Compared with case, unlike header names. The pointer leads into query, so it is good only
    // while the request lives unchanged; null tells an absent parameter from an empty one.
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

void Response::setHeader(const std::string& name, const std::string& value) {
  for (auto& field : headers) {
    if (sameName(field.first, name)) {
      field.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void Response::setBody(std::string bytes, const std::string& contentType) {
  setBody(std::make_shared<const std::string>(std::move(bytes)), contentType);
}

void Response::setBody(std::shared_ptr<const std::string> bytes, const std::string& contentType) {
  body = std::move(bytes);
  setHeader("Content-Type", contentType);
}

// Two checksums of the body and its length; both run at memory speed on a tile.
std::string entityTag(const std::string& body) {
  char text[40];
  // Needs at most 36 bytes with a 64-bit size_t: two quotes, 16 digits, a dash, up to 16 more
  // digits and the NUL. The checksums start from 0 and 1, so an empty body gives
  // "0000000000000001-0".
  std::snprintf(text, sizeof text, "\"%08x%08x-%zx\"", libdeflate_crc32(0, body.data(), body.size()),
                libdeflate_adler32(1, body.data(), body.size()), body.size());
  return text;
}

// The list is "*" or entity tags separated by commas and spaces; a tag's
// opaque part may itself hold commas, so the list is walked tag by tag.
// Whatever does not parse ends the walk, naming nothing more.
bool noneMatchNames(const std::string& ifNoneMatch, const std::string& etag) {
  std::string opaque = etag.compare(0, 2, "W/") == 0 ? etag.substr(2) : etag;
  size_t at = 0, end = ifNoneMatch.size();
  for (;;) {
    while (at < end && (isSpace(ifNoneMatch[at]) || ifNoneMatch[at] == ',')) ++at;
    if (at == end) return false;
    if (ifNoneMatch[at] == '*') return true;
    if (ifNoneMatch.compare(at, 2, "W/") == 0) at += 2;
    if (at == end || ifNoneMatch[at] != '"') return false;
    size_t close = ifNoneMatch.find('"', at + 1);
    if (close == std::string::npos) return false;
    // Both sides keep their quotes, so a tag matches only as a whole. Looking for "c" in W/"a,b",
    // "c" fails on the first tag, resumes after its closing quote and matches the second.
    if (ifNoneMatch.compare(at, close + 1 - at, opaque) == 0) return true;
    at = close + 1;
  }
}

void replyEntity(const Request& request, Response& response, std::shared_ptr<const std::string> body,
                 const std::string& contentType, const char* caching, const std::string& etag) {
  // Set before the test so that a 304 carries the caching rule and the tag too.
  response.setHeader("Cache-Control", caching);
  response.setHeader("ETag", etag);
  if (noneMatchNames(request.headerList("If-None-Match"), etag)) {
    response.status = 304;
    return;
  }
  response.status = 200;
  response.setBody(std::move(body), contentType);
}

void replyEntity(const Request& request, Response& response, const std::string& body, const std::string& contentType,
                 const char* caching) {
  replyEntity(request, response, std::make_shared<const std::string>(body), contentType, caching, entityTag(body));
}

FixedBody fixedBody(std::string bytes) {
  // The tag must be taken before the move empties bytes.
  std::string etag = entityTag(bytes);
  return {std::make_shared<const std::string>(std::move(bytes)), std::move(etag)};
}

void replyEntity(const Request& request, Response& response, const FixedBody& body, const std::string& contentType,
                 const char* caching) {
  replyEntity(request, response, body.bytes, contentType, caching, body.etag);
}

void replyText(Response& response, int status, const std::string& text) {
  response.status = status;
  response.setHeader("Cache-Control", "no-store");
  response.setBody(text + "\n", "text/plain; charset=utf-8");
}

void logFailure(const Request& request, const std::string& reason) {
  std::string path = request.path.substr(0, 200);
  // The path is decoded, so a %0A sent by the client is a line break here and would split the log
  // line. The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as below 0x20 where
  // char is signed.
  for (char& c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  std::fprintf(stderr, "qdx serve: %s: %s\n", path.c_str(), reason.c_str());
}
