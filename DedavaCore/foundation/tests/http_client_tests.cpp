/*
 * Runs performHttp against a server on the loopback interface and checks what its callers can rely
 * on. An HTTP status, even 404 or 302, comes back as a response, while a transfer that fails or is
 * stopped throws HttpError, whose kind says why. The fixture registers the routes and starts the
 * server anew for each test, so tests share no state. Callbacks on the request watch the transfer,
 * and some can end it by returning false.
 */
#include "foundation/http_client.h"

#include "testsupport/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace dedava {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  // Registers the routes before start, so that no request can arrive ahead of its handler.
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/hello", [](const httplib::Request& request, httplib::Response& response) {
      response.set_header("X-Answer", "42");
      response.set_content("hi " + request.get_header_value("Authorization"), "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.status = 201;
      response.set_content(request.body, "application/json");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      // The target is not the test server, so a client that followed it could not come back with
      // the 302 the test expects.
      response.set_header("Location", "http://127.0.0.1:9/elsewhere");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      // Three seconds outlasts both the 300 ms total timeout and the 200 ms stop used below.
      // Shortening it would let the answer arrive first or upset the 2900 ms limit in the stop
      // test.
      std::this_thread::sleep_for(3s);
      response.set_content("late", "text/plain");
    });
    s.Get("/stream", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        // All five events are written in one call of the provider, with pauses that let them go
        // out separately; done then ends the chunked body.
        for (int i = 0; i < 5; ++i) {
          std::string piece = "data: " + std::to_string(i) + "\n\n";
          sink.write(piece.data(), piece.size());
          std::this_thread::sleep_for(20ms);
        }
        sink.done();
        return true;
      });
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(100000, 'x'), "text/plain");
    });
    server_.start();
  }

  testing::LoopbackServer server_;
};

TEST_F(HttpClientTest, GetWithHeadersAndPostWithBody) {
  HttpRequest get;
  get.url = server_.url("/hello");
  get.headers = {{"Authorization", "Bearer k"}};
  auto response = performHttp(get);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hi Bearer k");
  // The server sent X-Answer, so both lookups succeed only if names are compared without regard to
  // case.
  EXPECT_EQ(response.header("x-answer"), "42");
  EXPECT_EQ(response.header("X-ANSWER"), "42");

  HttpRequest post;
  post.method = "POST";
  post.url = server_.url("/echo");
  post.body = std::string(200000, 'b');
  post.headers = {{"Content-Type", "application/json"}};
  std::vector<std::size_t> sent;
  // Each report is a running total, not the size of one piece: 120000 then 200000 would pass,
  // 120000 then 80000 would not. Equal totals in a row are allowed.
  post.onBodySent = [&sent](std::size_t bytes) { sent.push_back(bytes); };
  auto echoed = performHttp(post);
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.body.size(), 200000u);
  // The body is reported as it goes out, growing, until all of it is sent.
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  EXPECT_EQ(sent.back(), 200000u);
}

TEST_F(HttpClientTest, StatusCodesAreResponsesAndRedirectsAreNotFollowed) {
  HttpRequest request;
  request.url = server_.url("/missing");
  EXPECT_EQ(performHttp(request).status, 404);
  request.url = server_.url("/redirect");
  request.headers = {{"Authorization", "Bearer secret"}};
  // Getting 302 as the final status shows that the client stopped at the first answer, with the
  // Authorization header sent nowhere else.
  EXPECT_EQ(performHttp(request).status, 302);
}

TEST_F(HttpClientTest, ResponseHeadComesFirstAndMayAbandonTheBody) {
  HttpRequest request;
  request.url = server_.url("/big");
  request.maxBodyBytes = 10;  // a streamed body has no cap
  std::vector<std::string> order;
  request.onResponseHead = [&](long status, const HttpHeaders& headers) {
    order.push_back("head " + std::to_string(status));
    // The comparison is exact, so it also requires that header names reach the callback in lower
    // case.
    bool hasLength = std::any_of(headers.begin(), headers.end(), [](const auto& h) { return h.first == "content-length"; });
    EXPECT_TRUE(hasLength);
    return true;
  };
  std::size_t received = 0;
  request.onBodyChunk = [&](std::string_view piece) {
    // Only the first piece finds received at zero, so "body" is recorded once however many pieces
    // arrive, and the order can be compared exactly.
    if (received == 0) order.push_back("body");
    received += piece.size();
    return true;
  };
  EXPECT_EQ(performHttp(request).status, 200);
  EXPECT_EQ(received, 100000u);
  EXPECT_EQ(order, (std::vector<std::string>{"head 200", "body"}));

  request.url = server_.url("/missing");
  // Refusing the body at the head still yields a normal response with its status, unlike a false
  // from onBodyChunk, which ends in HttpError.
  request.onResponseHead = [](long, const HttpHeaders&) { return false; };
  auto abandoned = performHttp(request);
  EXPECT_EQ(abandoned.status, 404);
  EXPECT_TRUE(abandoned.body.empty());
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttpsWhenAsked) {
  HttpRequest request;
  request.url = server_.url("/redirect");
  // With this set, a redirect to anything but https is an error rather than a returned 302.
  request.followRedirectsToHttps = true;
  EXPECT_THROW(performHttp(request), HttpError);  // the target is plain http
}

TEST_F(HttpClientTest, StreamingChunksAndStopByConsumer) {
  HttpRequest request;
  request.url = server_.url("/stream");
  std::string seen;
  request.onBodyChunk = [&](std::string_view piece) {
    // Pieces are joined before comparing, because their boundaries on arrival need not match the
    // server's writes.
    seen += piece;
    return true;
  };
  auto response = performHttp(request);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(seen, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\n");

  // Stopping at the first piece is reported as cancelled, the same kind a stop token gives.
  request.onBodyChunk = [](std::string_view) { return false; };
  try {
    performHttp(request);
    FAIL();
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpFailureKind::cancelled);
  }
}

TEST_F(HttpClientTest, FailureKinds) {
  struct Case {
    std::string path;
    std::chrono::milliseconds total;
    std::size_t limit;
    HttpFailureKind kind;
  };
  // Each case leaves the other limit out of play. The slow answer is far below 1048576 bytes, and
  // the big one, 100000 bytes against a cap of 1000, has a total timeout of 0 ms, which must not
  // expire at once or the kind would be timeout.
  const Case cases[] = {
      {"/slow", 300ms, 1u << 20, HttpFailureKind::timeout},
      {"/big", 0ms, 1000, HttpFailureKind::responseTooLarge},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = server_.url(c.path);
    request.totalTimeout = c.total;
    request.maxBodyBytes = c.limit;
    try {
      performHttp(request);
      ADD_FAILURE() << c.path;
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.path << ": " << error.what();
    }
  }
}

TEST_F(HttpClientTest, ClosedPortIsUnreachable) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the system picks a free one, and getsockname then tells which.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  close(fd);  // bound once, now closed: nothing listens there
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  try {
    performHttp(request);
    FAIL();
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpFailureKind::unreachable) << error.what();
  }
}

TEST_F(HttpClientTest, StopTokenCancelsAWaitingRequest) {
  std::stop_source stop;
  // Declared after the stop source, so it is destroyed, and joined, while the source still exists.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  HttpRequest request;
  request.url = server_.url("/slow");
  auto started = std::chrono::steady_clock::now();
  try {
    performHttp(request, stop.get_token());
    FAIL();
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpFailureKind::cancelled);
  }
  // The limit lies below the route's 3 s sleep, so the request must end because of the stop at
  // about 200 ms and not wait for the server's answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms);
}

TEST_F(HttpClientTest, HeaderWithLineBreakIsRefused) {
  HttpRequest request;
  request.url = server_.url("/hello");
  // Sent as it stands, the line break would end this header and turn the rest into a second one.
  // The route itself answers normally, so the error comes from the header value.
  request.headers = {{"Authorization", "Bearer k\r\nX-Injected: 1"}};
  EXPECT_THROW(performHttp(request), HttpError);
}

}  // namespace
}  // namespace dedava
