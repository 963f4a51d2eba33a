/*
 * Fetches one page of records from a hub over HTTP, as a chain of asynchronous steps: look up the
 * name, connect, write the request, read the answer. A shared Fetch holds everything the steps
 * use, and each handler captures it, so it lives as long as a step is pending. Every way out, good
 * or bad, goes through Finish, which closes the socket and hands over the result.
 */
#include "hub/collect/page_fetch.h"

#include <memory>

#include "hub/serve/beast.h"

namespace hub::collect {
namespace {

constexpr auto kLongestFetch = std::chrono::seconds(30);
// 64 << 20 is 67108864 bytes. An answer larger than this ends in a read error, not in a cut body.
constexpr std::uint64_t kLargestPage = 64 << 20;
constexpr int kPageSize = 1000;

struct Fetch : std::enable_shared_from_this<Fetch> {
  Fetch(asio::io_context& io, std::function<void(Fetched)> on_done)
      : resolver(io), stream(io), done(std::move(on_done)) {}

  void Fail(const std::string& what, const boost::system::error_code& error) {
    Finish({what + ": " + error.message(), {}});
  }
  // The first call wins: done is emptied before it is called, so a second call returns at the top.
  // It is set to null by hand because a moved-from std::function is not sure to be empty.
  void Finish(Fetched fetched) {
    if (!done) return;
    auto call = std::move(done);
    done = nullptr;
    boost::system::error_code ignored;
    stream.socket().close(ignored);
    call(std::move(fetched));
  }

  // Kept as members because the asynchronous calls refer to them until their handlers have run.
  asio::ip::tcp::resolver resolver;
  beast::tcp_stream stream;
  std::function<void(Fetched)> done;
  serve::Request request;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
};

}  // namespace

std::function<void()> FetchPage(asio::io_context& io, const PlantHub& hub, std::int64_t after,
                                std::function<void(Fetched)> done) {
  auto fetch = std::make_shared<Fetch>(io, std::move(done));
  fetch->request = {http::verb::get,
                    "/api/records?after=" + std::to_string(after) + "&limit=" + std::to_string(kPageSize),
                    11};
  // An IPv6 address needs brackets in the Host header to part it from the port: host ::1 with port
  // 8080 is sent as [::1]:8080.
  const bool v6 = hub.api_host.find(':') != std::string::npos;
  fetch->request.set(http::field::host, (v6 ? "[" + hub.api_host + "]" : hub.api_host) + ":" +
                                            std::to_string(hub.api_port));
  if (!hub.token.empty()) fetch->request.set(http::field::authorization, "Bearer " + hub.token);
  fetch->request.set(http::field::connection, "close");
  fetch->parser.body_limit(kLargestPage);
  // Set once, not per step, so connecting, writing and reading share the same 30 seconds.
  fetch->stream.expires_after(kLongestFetch);
  fetch->resolver.async_resolve(
      hub.api_host, std::to_string(hub.api_port), asio::ip::tcp::resolver::numeric_service,
      [fetch](const boost::system::error_code& error,
              const asio::ip::tcp::resolver::results_type& addresses) {
        if (error) return fetch->Fail("looking the name up", error);
        fetch->stream.async_connect(addresses, [fetch](const boost::system::error_code& connected,
                                                       const asio::ip::tcp::endpoint&) {
          if (connected) return fetch->Fail("connecting", connected);
          http::async_write(fetch->stream, fetch->request,
                            [fetch](const boost::system::error_code& written, std::size_t) {
                              if (written) return fetch->Fail("asking", written);
                              http::async_read(
                                  fetch->stream, fetch->buffer, fetch->parser,
                                  [fetch](const boost::system::error_code& read, std::size_t) {
                                    if (read) return fetch->Fail("reading the answer", read);
                                    const auto& response = fetch->parser.get();
                                    if (response.result() != http::status::ok)
                                      return fetch->Finish(
                                          {"answered " + std::to_string(response.result_int()), {}});
                                    fetch->Finish({{}, response.body()});
                                  });
                            });
        });
      });
  // The weak pointer lets a finished fetch be freed while the caller still holds this function;
  // calling it then does nothing.
  return [weak = std::weak_ptr<Fetch>(fetch)] {
    if (const auto under_way = weak.lock()) {
      under_way->resolver.cancel();
      under_way->stream.cancel();
    }
  };
}

}  // namespace hub::collect
