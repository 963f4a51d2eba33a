#include "hub/serve/request_guard.h"

#include <algorithm>
#include <cctype>

namespace hub::serve {
namespace {

bool ContainsNoCase(std::string_view text, std::string_view part) {
  const auto found =
      std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      });
  return found != text.end();
}

bool IsIpLiteral(std::string_view name) {
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  boost::system::error_code error;
  asio::ip::make_address(std::string(name), error);
  return !error;
}

// A path segment of two dots, however they are written ("..", "%2e.", "%2E%2e", ...): the
// way out of a directory. Dots within a segment, as in a scale named "a..b", are no such way.
bool IsDotDotSegment(std::string_view segment) {
  int dots = 0;
  while (!segment.empty()) {
    if (segment.front() == '.') {
      segment.remove_prefix(1);
    } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' &&
               (segment[2] == 'e' || segment[2] == 'E')) {
      segment.remove_prefix(3);
    } else {
      return false;
    }
    ++dots;
  }
  return dots == 2;
}

}  // namespace

bool PathIsUnsafe(std::string_view target) {
  if (target.empty() || target.front() != '/') return true;
  for (std::string_view bad : {"%00", "%5c", "\\"})
    if (ContainsNoCase(target, bad)) return true;
  if (target.find('\0') != std::string_view::npos) return true;
  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty()) {
    path.remove_prefix(1);  // the '/'
    const std::string_view segment = path.substr(0, path.find('/'));
    if (IsDotDotSegment(segment)) return true;
    path.remove_prefix(segment.size());
  }
  return false;
}

bool SameSecret(std::string_view given, std::string_view expected) {
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  const std::size_t length = std::max(given.size(), expected.size());
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

bool RequestGuard::HostAllowed(std::string_view host) const {
  std::string_view name = host;
  // The port follows the last ':' outside an IPv6 address's brackets.
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    name = host.substr(0, colon);
    if (host.substr(colon + 1) != std::to_string(settings_.port)) return false;
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]" ||
      lower == settings_.listen_host)
    return true;
  // A name that is an address cannot be rebound to another machine by DNS.
  return settings_.wildcard && IsIpLiteral(lower);
}

bool RequestGuard::OriginAllowed(const Request& request, std::string_view origin) const {
  for (const std::string& allowed : settings_.allow_origins)
    if (origin == allowed) return true;
  // The dashboard's own page, served from the very address the request names.
  const auto host = request.find(http::field::host);
  return host != request.end() && origin == "http://" + std::string(View(host->value()));
}

std::optional<Refusal> RequestGuard::Check(const Request& request) const {
  if (PathIsUnsafe(View(request.target()))) return Refusal{http::status::bad_request, "bad path"};
  const auto host = request.find(http::field::host);
  if (host == request.end()) return Refusal{http::status::bad_request, "no Host header"};
  // Two of one header could say one thing to this check and another to a proxy or a route.
  if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1 ||
      request.count(http::field::authorization) > 1)
    return Refusal{http::status::bad_request, "a header is repeated"};
  if (!HostAllowed(View(host->value())))
    return Refusal{http::status::misdirected_request,
                   "Host must name this server's address or localhost"};
  const auto origin = request.find(http::field::origin);
  if (origin != request.end() && !OriginAllowed(request, View(origin->value())))
    return Refusal{http::status::forbidden, "origin not allowed: add it to [server] allow_origins"};
  return std::nullopt;
}

std::optional<Refusal> RequestGuard::CheckToken(const Request& request) const {
  if (settings_.token.empty())
    return Refusal{http::status::forbidden, "commands need a token: set [server] token", false};
  const auto authorization = request.find(http::field::authorization);
  constexpr std::string_view scheme = "Bearer ";
  const std::string_view given = authorization == request.end() ? "" : View(authorization->value());
  if (!given.starts_with(scheme) || !SameSecret(given.substr(scheme.size()), settings_.token))
    return Refusal{http::status::unauthorized, "a valid Authorization: Bearer token is needed",
                   false};
  return std::nullopt;
}

void RequestGuard::AddCors(const Request& request, Response& response) const {
  const auto origin = request.find(http::field::origin);
  if (origin == request.end() || !OriginAllowed(request, View(origin->value()))) return;
  response.set(http::field::access_control_allow_origin, origin->value());
  response.set(http::field::vary, "Origin");
}

}  // namespace hub::serve
