// HOST[:PORT] as the listening address and the broker's URL read it; what each of them
// then accepts is in config_test.cpp.
#include <gtest/gtest.h>

#include "hub/host_port.h"

namespace hub {
namespace {

TEST(HostPort, PartsTheHostFromThePortAfterTheLastColon) {
  const struct {
    const char* text;
    const char* host;
    bool bracketed;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"127.0.0.1:8737", "127.0.0.1", false, 8737},
      {"localhost:0", "localhost", false, 0},
      {"broker.plant", "broker.plant", false, std::nullopt},
      {"[::1]:65535", "::1", true, 65535},
      {"[fe80::1]", "fe80::1", true, std::nullopt},
      {"::1:80", "::1", false, 80},
      {"[]:80", "[]", false,
       80},  // nothing in the brackets: left as it is, for the caller to refuse
      {":80", "", false, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseHostPort(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->bracketed, c.bracketed);
    EXPECT_EQ(parsed->port, c.port);
  }
}

TEST(HostPort, RefusesAPortThatIsNoNumberUpTo65535) {
  for (const char* bad :
       {"host:", "host:65536", "host:-1", "host:+80", "host:80 ", "host:x", "[::1]x", "[::1]:"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHostPort(bad));
  }
}

}  // namespace
}  // namespace hub
