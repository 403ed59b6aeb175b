// qdx serve against clients that do not play by the rules: each case is
// bounded in time, and the server must still serve others after it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http_client.h"
#include "serve_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A small RGB file, made once.
const std::string& servedFile() {
  static std::string path;
  if (path.empty()) {
    std::string folder = freshFolder("hostile");
    writePam(folder + "/photo.pam", patternImage(300, 200, 3), "RGB");
    path = folder + "/photo.qdx";
    EXPECT_EQ(runTool("export " + folder + "/photo.pam " + path).status, 0);
  }
  return path;
}

void expectServes(int port) {
  auto reply = HttpClient(port).get("/photo.dzi");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

// Thousands of overlapping ranges of a script: the whole body once, never a
// body built of the ranges; two such requests at once as well.
TEST(HostileClient, ARangeBombGetsTheWholeBodyOnce) {
  ServerProcess server(servedFile());
  ASSERT_TRUE(server.started()) << server.log();
  std::string ranges = "bytes=0-";
  for (int i = 1; i < 4000; ++i) ranges += ",0-" + std::to_string(i);
  std::size_t whole = HttpClient(server.port()).get("/-/static/viewer.js")->body.size();
  ASSERT_GT(whole, 0u);
  std::optional<HttpReply> replies[2];
  std::thread other([&] { replies[1] = HttpClient(server.port()).get("/-/static/viewer.js", {{"Range", ranges}}); });
  replies[0] = HttpClient(server.port()).get("/-/static/viewer.js", {{"Range", ranges}});
  other.join();
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body.size(), whole);
    EXPECT_EQ(reply->header("Content-Type").find("multipart"), std::string::npos);
  }
  expectServes(server.port());
}

// What follows a refused request on its connection is never answered as a
// request of its own: the refusal closes the connection.
TEST(HostileClient, ARefusedRequestClosesItsConnection) {
  ServerProcess server(servedFile());
  ASSERT_TRUE(server.started()) << server.log();
  const std::string next = "GET /photo.dzi HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string flood = "GET /photo.dzi HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 20000; ++i) flood += "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'y') + "\r\n";
  struct Refused {
    const char* what;
    std::string request;
  };
  const Refused cases[] = {
      {"a header line without a colon", "GET /photo.dzi HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n"},
      {"a method not served", "DELETE /photo.dzi HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a body smuggled after a method not served",
       "POST /photo.dzi HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(next.size()) + "\r\n\r\n"},
      {"a body smuggled in a GET of a tile not yet made",
       "GET /photo_files/0/0_0.png HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(next.size()) +
           "\r\n\r\n"},
      {"two megabytes of header lines", flood + "\r\n"},
  };
  for (const Refused& c : cases) {
    HttpClient client(server.port());
    std::thread sender([&] { client.send(c.request + next); });
    auto first = client.read();
    sender.join();
    if (first) {
      EXPECT_GE(first->status, 400) << c.what;
      EXPECT_LT(first->status, 500) << c.what;
      EXPECT_FALSE(client.read()) << c.what << ": the bytes after the refusal were answered";
    }
    EXPECT_TRUE(client.closedWithin(2)) << c.what;
  }
  expectServes(server.port());
}

// One address holds at most its share: more are closed at once. Beyond the
// bound in all, a connection waits unserved and is served when one closes.
TEST(HostileClient, ConnectionsBeyondTheBoundsWaitOrAreClosed) {
  ServerProcess server(servedFile() + " --max-connections 3 --max-client-connections 2");
  ASSERT_TRUE(server.started()) << server.log();
  HttpClient first(server.port()), second(server.port()), third(server.port());
  ASSERT_TRUE(first.connect() && second.connect());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(third.connect());
  EXPECT_TRUE(third.closedWithin(2)) << "a third connection from one address";

  HttpClient other(server.port(), "127.0.0.2"), waiting(server.port(), "127.0.0.2");
  auto served = other.get("/photo.dzi");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  ASSERT_TRUE(waiting.connect() && waiting.send("GET /photo.dzi HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(waiting.closedWithin(0.5)) << "the fourth connection was answered or closed";
  first.close();
  auto reply = waiting.read();
  ASSERT_TRUE(reply) << "the waiting connection was not served once another closed";
  EXPECT_EQ(reply->status, 200);
}

TEST(HostileClient, APortInUseIsAnErrorWithTheSystemsReason) {
  ServerProcess server(servedFile());
  ASSERT_TRUE(server.started()) << server.log();
  ToolRun second = runTool("serve " + servedFile() + " --port " + std::to_string(server.port()));
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("port " + std::to_string(server.port()) + ": Address already in use"), std::string::npos)
      << second.err;
  EXPECT_EQ(second.out.find("Serving"), std::string::npos);
  expectServes(server.port());
}

// A client that sends a header line every half second never idles, yet is
// cut off once the headers' deadline has passed.
TEST(HostileClient, HeadersMustArriveWithinADeadline) {
  ServerProcess server(servedFile() + " --timeout 2");
  ASSERT_TRUE(server.started()) << server.log();
  HttpClient dribbler(server.port());
  Clock::time_point start = Clock::now();
  ASSERT_TRUE(dribbler.send("GET /photo.dzi HTTP/1.1\r\nHost: x\r\n"));
  bool closed = false;
  for (int i = 0; i < 12 && !closed; ++i) {
    closed = !dribbler.send("X-Slow-" + std::to_string(i) + ": 1\r\n") || dribbler.closedWithin(0.5);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(secondsSince(start), 4.0);
  EXPECT_GE(secondsSince(start), 1.5);
  expectServes(server.port());
}

// SIGTERM with requests in progress, a dribbling client and idle ones: the
// server exits with status 0 within two seconds.
TEST(HostileClient, SigtermStopsWithinTwoSecondsWhateverClientsDo) {
  ServerProcess server(servedFile() + " --cache-mb 0");
  ASSERT_TRUE(server.started()) << server.log();
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 8; ++t) {
    busy.emplace_back([&, t] {
      HttpClient client(server.port());
      for (int i = 0; !done; ++i) client.get("/photo_files/" + std::to_string(i % 9) + "/0_0.png");
    });
  }
  HttpClient dribbler(server.port());
  dribbler.send("GET /photo.dzi HTTP/1.1\r\n");
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < 50; ++i) {
    idle.push_back(std::make_unique<HttpClient>(server.port()));
    idle.back()->connect();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Clock::time_point start = Clock::now();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_LT(secondsSince(start), 2.0);
  done = true;
  for (std::thread& thread : busy) thread.join();
}

}  // namespace
