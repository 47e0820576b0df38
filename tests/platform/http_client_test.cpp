#include "platform/http_client.h"

#include <gtest/gtest.h>

#include "tests/support/http_test_server.h"

namespace quillet {
namespace {

using testing::HttpTestServer;

TEST(HttpClientTest, GetsABodyAndItsStatus) {
  HttpTestServer server([](httplib::Server& s) {
    s.Get("/page", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("regupgradeversion=2.1.0.5\r\n", "text/html");
    });
  });
  HttpClient client;
  MemoryReceiveStream body;
  HttpResult result = client.Get(server.base_url() + "/page", body);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(body.data(), "regupgradeversion=2.1.0.5\r\n");
}

}  // namespace
}  // namespace quillet
