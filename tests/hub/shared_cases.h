#pragma once
// Cases the hub's Linux suite and its Windows suite (under Wine) both run, each against the
// hub program of its own build: what `read` prints for each frame style, and the requests
// the server refuses. Plain data, so that the Windows suite needs none of the Linux one's
// libraries.

#include <string>
#include <vector>

namespace shared_cases {

struct ReadStyle {
  const char* name;
  std::vector<std::string> options;  // after "read PORT --once"
  std::string frame;                 // repeated by the device until the hub prints a reading
  // The reading printed.
  const char* text;
  const char* unit;
  const char* kind;
  bool stable;
  const char* style;  // the style the hub reports it found by itself, if it has to find one
};

inline std::vector<ReadStyle> ReadStyles() {
  return {
      {"w, format auto", {}, "WN001.250kg\r\n", "1.250", "kg", "net", false, ""},
      {"st named", {"--format", "st"}, "ST,GS,+0001.250kg\r\n", "1.250", "kg", "gross", true, ""},
      {"sics named",
       {"--format", "sics"},
       "S S     100.00 g\r\n",
       "100.00",
       "g",
       "unknown",
       true,
       ""},
      // Framed by STX and ETX, not lines: the first stable reading is the layout's, once the
      // hub has found it.
      {"stx layout, format auto",
       {"--stable"},
       "\x02   12.50G\x03",
       "12.50",
       "",
       "gross",
       true,
       "stx-etx-status-letter"},
  };
}

// The served hub these requests go to: "dock" (which can tare, frames of style st) and
// "floor" (no commands), a token, and one allowed origin. Neither is given up for silence:
// a crowded machine can keep the test's indicators off the CPU longer than any limit.
constexpr const char* kServedToken = "s3cret-token";
inline std::string ServedConfig(const std::string& dock_port, const std::string& floor_port,
                                const std::string& more_server_keys = "") {
  return std::string("[server]\ntoken = \"") + kServedToken + "\"\n" + more_server_keys +
         "allow_origins = [\"http://shop.example\"]\n" + "[scale.dock]\nport = \"" + dock_port +
         "\"\nformat = \"st\"\ntare = \"T\\r\\n\"\nsilence_ms = 0\n" + "[scale.floor]\nport = \"" +
         floor_port + "\"\nformat = \"st\"\nsilence_ms = 0\n";
}

struct Refusal {
  const char* what;
  std::string request;  // as sent, byte for byte
  int status;
  bool closes;  // the server ends the connection after answering
};

// Requests to the served hub listening on 127.0.0.1:Port, each answered as given, and the
// hub still up after them all; none reaches an indicator.
inline std::vector<Refusal> Refusals(unsigned short port) {
  const std::string here = "127.0.0.1:" + std::to_string(port);
  const std::string host = "Host: " + here + "\r\n";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string big_header(9000, 'x');
  const std::string big_body(5000, 'y');
  return {
      {"rebinding Host",
       "GET /api/scales HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n", 421,
       true},
      {"Host with another port", "GET /api/scales HTTP/1.1\r\nHost: localhost:1\r\n\r\n", 421,
       true},
      {"Host with another address",
       "GET /api/scales HTTP/1.1\r\nHost: 192.0.2.1:" + std::to_string(port) + "\r\n\r\n", 421,
       true},
      {"no Host", "GET /api/scales HTTP/1.1\r\n\r\n", 400, true},
      {"localhost",
       "GET /api/scales HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n", 200,
       false},
      {"::1", "GET /api/scales HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\n\r\n", 200,
       false},
      {"foreign origin",
       "GET /api/scales HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n", 403, true},
      {"null origin", "GET /api/scales HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", 403, true},
      // An origin that only starts like an allowed one, or like the hub's own, is another site.
      {"allowed origin's prefix",
       "GET /api/scales HTTP/1.1\r\n" + host + "Origin: http://shop.example.evil.test\r\n\r\n", 403,
       true},
      {"allowed origin's other port",
       "GET /api/scales HTTP/1.1\r\n" + host + "Origin: http://shop.example:8080\r\n\r\n", 403,
       true},
      {"own origin's prefix",
       "GET /api/scales HTTP/1.1\r\n" + host + "Origin: http://" + here + "0\r\n\r\n", 403, true},
      {"allowed origin",
       "GET /api/scales HTTP/1.1\r\n" + host + "Origin: http://shop.example\r\n\r\n", 200, false},
      {"own origin", "GET /api/scales HTTP/1.1\r\n" + host + "Origin: http://" + here + "\r\n\r\n",
       200, false},
      {"preflight",
       "OPTIONS /api/scales/dock/tare HTTP/1.1\r\n" + host +
           "Origin: http://shop.example\r\n"
           "Access-Control-Request-Method: POST\r\n\r\n",
       204, false},
      {"dot dot", "GET /api/../metrics HTTP/1.1\r\n" + host + "\r\n", 400, true},
      {"encoded dot dot", "GET /api/%2E%2e/metrics HTTP/1.1\r\n" + host + "\r\n", 400, true},
      {"encoded NUL", "GET /api/scales%00 HTTP/1.1\r\n" + host + "\r\n", 400, true},
      {"not a path", "GET api/scales HTTP/1.1\r\n" + host + "\r\n", 400, true},
      {"unknown path", "GET /api/nothing HTTP/1.1\r\n" + host + "\r\n", 404, false},
      {"unknown method", "BREW /api/scales HTTP/1.1\r\n" + host + "\r\n", 405, false},
      {"POST to a GET route", "POST /api/scales HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
       405, false},
      {"GET to a command", "GET /api/scales/dock/tare HTTP/1.1\r\n" + host + "\r\n", 405, false},
      {"stream without upgrade", "GET /api/stream HTTP/1.1\r\n" + host + "\r\n", 426, false},
      {"header too large",
       "GET /api/scales HTTP/1.1\r\n" + host + "X-Big: " + big_header + "\r\n\r\n", 431, true},
      {"body too large",
       "POST /api/scales/dock/tare HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n" + big_body,
       413, true},
      {"malformed", "GET /api/scales HTTP/1.1\r\n" + host + "Content-Length: -3\r\n\r\n", 400,
       true},
      {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400,
       true},
      // Names that are not UTF-8 come back in the error's JSON with U+FFFD in their place.
      {"scale name not UTF-8", "GET /api/scales/\xff HTTP/1.1\r\n" + host + "\r\n", 404, false},
      {"encoded scale name not UTF-8", "GET /api/scales/%FF%FE HTTP/1.1\r\n" + host + "\r\n", 404,
       false},
      {"stream of a scale not UTF-8",
       "GET /api/stream?scale=\xe9 HTTP/1.1\r\n" + host + upgrade + "\r\n", 404, false},
  };
}

}  // namespace shared_cases
