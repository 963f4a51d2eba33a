#include "stream_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sstream>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint Loopback(const std::string& port) {
  return {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))};
}

}  // namespace

std::string ServedPort(const std::string& text) {
  const std::string served = "serving http://127.0.0.1:";
  const auto at = text.find(served);
  if (at == std::string::npos) return "";
  const auto start = at + served.size();
  return text.substr(start, text.find('/', start) - start);
}

StreamClient::StreamClient(const std::string& port, int receive_buffer) {
  socket_.next_layer().open(tcp::v4());
  if (receive_buffer) socket_.next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  const timeval limit{10, 0};
  setsockopt(socket_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  socket_.next_layer().connect(Loopback(port));
  socket_.handshake("127.0.0.1:" + port, "/api/stream");
}

nlohmann::json StreamClient::Read() {
  buffer_.clear();
  socket_.read(buffer_);
  return nlohmann::json::parse(beast::buffers_to_string(buffer_.data()));
}

void StreamClient::Close() { socket_.close(beast::websocket::close_code::normal); }

void StreamClient::Drop() { socket_.next_layer().close(); }

std::string MetricsOf(const std::string& port) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(Loopback(port));
  beast::http::request<beast::http::empty_body> request(beast::http::verb::get, "/metrics", 11);
  request.set(beast::http::field::host, "127.0.0.1:" + port);
  beast::http::write(stream, request);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  beast::http::read(stream, buffer, response);
  return response.body();
}

double MetricSum(const std::string& metrics, const std::string& name) {
  std::istringstream lines(metrics);
  double sum = -1;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(name) || (line.size() > name.size() && line[name.size()] != ' ' && line[name.size()] != '{'))
      continue;
    sum = (sum < 0 ? 0 : sum) + std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}
