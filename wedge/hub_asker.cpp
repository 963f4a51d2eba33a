/*
 * Asks the hub over HTTP for a fresh frame of one scale. Each Ask builds its own Exchange, fills
 * in the request and starts it, so several requests may run side by side. Control then goes from
 * callback to callback: resolve, connect, write, read, Answered. Each of these steps ends the
 * chain on an error through Fail, and Finish is where the caller's callback is run.
 */
#include "wedge/hub_asker.h"

#include <cctype>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace wedge {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Each byte a path may not hold as it is, as %XX: a scale's name is the user's.
std::string PathSegment(const std::string& text) {
  // The byte is unsigned so that the shift and mask below index the digits from 0 to 15. A space
  // (0x20) becomes %20 and a slash (0x2F) %2F, so a name with a slash stays one segment of the
  // path.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char byte : text) {
    if (std::isalnum(byte) || byte == '-' || byte == '_' || byte == '.' || byte == '~') {
      encoded += static_cast<char>(byte);
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

// One request: resolve, connect, write, read, with one deadline over all.
struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(asio::io_context& io, std::function<void(Asked, const std::string&)> then)
      : resolver(io), stream(io), done(std::move(then)) {}

  asio::ip::tcp::resolver resolver;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  http::response<http::string_body> response;
  std::function<void(Asked, const std::string&)> done;

  // The callback is moved out and cleared before it is called, so a second Finish finds nothing
  // and returns.
  void Finish(Asked asked, const std::string& why) {
    if (!done) return;
    auto call = std::move(done);
    done = nullptr;
    call(asked, why);
  }
  void Fail(const std::string& what, const beast::error_code& error) {
    Finish(Asked::failed, what + ": " + error.message());
  }

  void Start(const StreamAddress& address) {
    // Each pending handler holds self, which keeps the Exchange alive between steps. It is freed
    // when the last handler lets go, so it must be owned by a shared_ptr before Start.
    auto self = shared_from_this();
    resolver.async_resolve(address.host, address.port,
                           [self](const beast::error_code& error, asio::ip::tcp::resolver::results_type found) {
                             if (error) return self->Fail("cannot find the hub", error);
                             // Set once and not renewed, so connecting, writing and reading share
                             // these five seconds. When they run out, the pending operation fails
                             // and its handler reports that.
                             self->stream.expires_after(std::chrono::seconds(5));
                             self->stream.async_connect(found, [self](const beast::error_code& failed,
                                                                      const asio::ip::tcp::endpoint&) {
                               if (failed) return self->Fail("no hub answers", failed);
                               self->Write();
                             });
                           });
  }

  void Write() {
    auto self = shared_from_this();
    http::async_write(stream, request, [self](const beast::error_code& error, std::size_t) {
      if (error) return self->Fail("the hub was not asked", error);
      http::async_read(self->stream, self->buffer, self->response,
                       [self](const beast::error_code& failed, std::size_t) {
                         if (failed) return self->Fail("the hub did not answer", failed);
                         self->Answered();
                       });
    });
  }

  void Answered() {
    const unsigned status = response.result_int();
    beast::error_code ignored;
    // The answer is already read, so an error in closing, such as a hub that hung up first,
    // changes nothing.
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    if (status == 202) return Finish(Asked::yes, "");
    if (status == 409) return Finish(Asked::streams, "");
    std::string why = "the hub answered " + std::to_string(status);
    if (status == 401 || status == 403) why += ": set hub_token to the hub's token";
    else if (status == 404) why += ": it has no such scale, or is too old to ask one";
    Finish(Asked::failed, why);
  }
};

}  // namespace

HubAsker::HubAsker(asio::io_context& io, StreamAddress address, std::string token)
    : io_(io), address_(std::move(address)), token_(std::move(token)) {}

void HubAsker::Ask(const std::string& scale,
                   std::function<void(Asked asked, const std::string& why)> done) {
  auto exchange = std::make_shared<Exchange>(io_, std::move(done));
  exchange->request = {http::verb::post, "/api/scales/" + PathSegment(scale) + "/request", 11};
  // A colon in the host means an IPv6 address, which the Host header needs in brackets: ::1 with
  // port 8737 gives [::1]:8737.
  const bool v6 = address_.host.find(':') != std::string::npos;
  exchange->request.set(http::field::host, (v6 ? "[" + address_.host + "]" : address_.host) + ":" +
                                               address_.port);
  exchange->request.set(http::field::user_agent, "indicator-wedge");
  if (!token_.empty()) exchange->request.set(http::field::authorization, "Bearer " + token_);
  // Adds Content-Length: 0, since a POST without a body still has to state its length.
  exchange->request.prepare_payload();
  exchange->Start(address_);
}

}  // namespace wedge
