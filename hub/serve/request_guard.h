#pragma once
// The rules every request passes before it reaches a route: the Host header names this
// server (no DNS rebinding), a browser's Origin is one the configuration allows (or the
// dashboard's own), the path cannot climb out of the API, and a command carries the token.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/serve/beast.h"

namespace hub::serve {

struct GuardSettings {
  std::string listen_host;  // as a Host header names it: "127.0.0.1", "[::1]", "myhost"
  unsigned short port = 0;  // the port really listened on
  bool wildcard = false;    // listening on every address (0.0.0.0 or ::)
  std::string token;        // empty: none configured
  std::vector<std::string> allow_origins;
};

// Why a request is refused; Close says the connection ends after the answer.
struct Refusal {
  http::status status;
  std::string message;
  bool close = true;
};

class RequestGuard {
 public:
  explicit RequestGuard(GuardSettings settings) : settings_(std::move(settings)) {}

  // The path, Host and Origin; nothing when the request may go on.
  std::optional<Refusal> Check(const Request& request) const;
  // A command's Authorization header.
  std::optional<Refusal> CheckToken(const Request& request) const;
  // Access-Control-Allow-Origin for a request from an allowed browser origin.
  void AddCors(const Request& request, Response& response) const;

 private:
  bool HostAllowed(std::string_view host) const;
  bool OriginAllowed(const Request& request, std::string_view origin) const;

  GuardSettings settings_;
};

// A target whose path has a segment of two dots ("..", or its percent-encoded forms), or
// that holds a NUL or a backslash (plain or encoded), or does not start with '/'.
bool PathIsUnsafe(std::string_view target);
// Compares in a time that depends on the lengths only, not on where the texts differ.
bool SameSecret(std::string_view given, std::string_view expected);

}  // namespace hub::serve
