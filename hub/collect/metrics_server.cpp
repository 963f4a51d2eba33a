/*
 * Answers GET /metrics over HTTP with text made afresh for each request. The constructor binds and
 * starts accepting or throws ConfigError; from then on Accept renews itself, and each connection
 * carries one request and one response in an Exchange of its own. Stop closes the acceptor and
 * clears a flag that the handlers test before they touch the server.
 */
#include "hub/collect/metrics_server.h"

#include "hub/config.h"
#include "hub/host_port.h"
#include "hub/serve/beast.h"

namespace hub::collect {
namespace {

// Everything one connection needs. Its handlers share ownership, because the asynchronous read and
// write use the buffer, parser and response after the call that began them has returned; the last
// handler to go closes the socket.
struct Exchange {
  explicit Exchange(asio::ip::tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  serve::Response response;
};

}  // namespace

MetricsServer::MetricsServer(asio::io_context& io, const std::string& listen,
                             std::function<std::string()> metrics)
    : io_(io), acceptor_(io), metrics_(std::move(metrics)) {
  const auto parsed = ParseHostPort(listen);
  boost::system::error_code error;
  const auto address = asio::ip::make_address(parsed ? parsed->host : "", error);
  if (error) throw ConfigError("metrics.listen: '" + listen + "': not an address");
  // Without a port the system picks one, and Url tells which.
  const asio::ip::tcp::endpoint endpoint(address, parsed->port.value_or(0));
  acceptor_.open(endpoint.protocol(), error);
  // Each step runs only if the one before succeeded, so error keeps the first failure. The option
  // must be set before bind, to allow a restart while old connections linger.
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw ConfigError("metrics.listen: " + listen + ": " + error.message());
  Accept();
}

MetricsServer::~MetricsServer() { Stop(); }

// Handlers may still run after the acceptor is closed, so each holds its own copy of alive_.
void MetricsServer::Stop() {
  *alive_ = false;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

std::string MetricsServer::Url() const {
  boost::system::error_code error;
  const auto endpoint = acceptor_.local_endpoint(error);
  const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                      : endpoint.address().to_string();
  return "http://" + host + ":" + std::to_string(endpoint.port()) + "/metrics";
}

void MetricsServer::Accept() {
  acceptor_.async_accept([this, alive = alive_](const boost::system::error_code& error,
                                                asio::ip::tcp::socket socket) {
    // Tested before anything else, as the server may be gone by now.
    if (!*alive) return;
    if (!error) {
      auto exchange = std::make_shared<Exchange>(std::move(socket));
      exchange->parser.header_limit(8192);
      // Set once, so the ten seconds cover reading the request and writing the answer together.
      exchange->stream.expires_after(std::chrono::seconds(10));
      http::async_read(
          exchange->stream, exchange->buffer, exchange->parser,
          [this, alive, exchange](const boost::system::error_code& read, std::size_t) {
            // A failed or timed-out read gets no answer; dropping the exchange closes the
            // connection.
            if (read || !*alive) return;
            const auto& request = exchange->parser.get();
            // The target must match exactly: /metrics?x=1 gets 404, and so does a HEAD request.
            const bool found = request.method() == http::verb::get && request.target() == "/metrics";
            auto& response = exchange->response;
            response.version(11);
            response.result(found ? http::status::ok : http::status::not_found);
            response.set(http::field::content_type,
                         found ? "text/plain; version=0.0.4" : "text/plain");
            response.set(http::field::connection, "close");
            response.body() = found ? metrics_() : "not found\n";
            // Derives Content-Length from the body, so it must follow the body's assignment.
            response.prepare_payload();
            http::async_write(exchange->stream, response,
                              [exchange](const boost::system::error_code&, std::size_t) {
                                boost::system::error_code ignored;
                                exchange->stream.socket().shutdown(
                                    asio::ip::tcp::socket::shutdown_both, ignored);
                              });
          });
    }
    // A single failed accept does not end the service, and the next connection does not wait for
    // this one's exchange.
    if (error != asio::error::operation_aborted) Accept();
  });
}

}  // namespace hub::collect
