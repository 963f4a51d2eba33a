#include "http_client.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace {

using boost::asio::ip::tcp;

tcp::endpoint Loopback(unsigned short port) {
  return {boost::asio::ip::make_address("127.0.0.1"), port};
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

HttpReply Exchange(unsigned short port, const std::string& raw_request, bool check_closed) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(Loopback(port));
  stream.expires_after(std::chrono::seconds(70));
  HttpReply reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  beast::error_code error;
  // The server may answer and close before taking all of an oversized request.
  boost::asio::write(stream.socket(), boost::asio::buffer(raw_request), error);
  bool done = false;
  http::async_read(stream, buffer, parser, [&](beast::error_code read_error, std::size_t) {
    error = read_error;
    done = true;
  });
  io.run();
  if (!done || error) throw std::runtime_error("no answer: " + error.message());
  const auto& response = parser.get();
  reply.status = response.result_int();
  for (const auto& field : response)
    reply.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
  reply.body = response.body();
  if (!check_closed) return reply;
  // After the answer, a second request: a connection kept open answers it (the server waits
  // for it), a closed one ends. No wait for a close that may come late on a busy machine.
  const std::string next =
      "GET /api/scales HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  boost::asio::write(stream.socket(), boost::asio::buffer(next), error);
  char byte;
  stream.expires_after(std::chrono::seconds(70));
  stream.async_read_some(boost::asio::buffer(&byte, 1),
                         [&](beast::error_code read_error, std::size_t) {
                           reply.closed = read_error == boost::asio::error::eof ||
                                          read_error == boost::asio::error::connection_reset ||
                                          error == boost::asio::error::broken_pipe;
                         });
  io.restart();
  io.run();
  return reply;
}

HttpReply Get(unsigned short port, const std::string& target, const std::string& headers) {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\n" + headers + "\r\n");
}

HttpReply Post(unsigned short port, const std::string& target, const std::string& headers) {
  return Exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nContent-Length: 0\r\n" + headers + "\r\n");
}

unsigned short ServedPort(const std::string& text) {
  const std::string served = "serving http://127.0.0.1:";
  const auto at = text.find(served);
  if (at == std::string::npos) return 0;
  return static_cast<unsigned short>(std::stoi(text.substr(at + served.size())));
}

double MetricSum(const std::string& metrics, const std::string& name) {
  std::istringstream lines(metrics);
  double sum = -1;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(name) ||
        (line.size() > name.size() && line[name.size()] != ' ' && line[name.size()] != '{'))
      continue;
    sum = (sum < 0 ? 0 : sum) + std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

StreamClient::StreamClient(unsigned short port, const std::string& target, int receive_buffer)
    : socket_(io_) {
  socket_.next_layer().open(tcp::v4());
  if (receive_buffer)
    socket_.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
  // Connected and upgraded within 10 s, or the server is taken to have stopped answering.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  beast::error_code error = boost::asio::error::would_block;
  socket_.next_layer().async_connect(Loopback(port), [&](beast::error_code connect_error) {
    if (connect_error) {
      error = connect_error;
      return;
    }
    socket_.async_handshake(host, target,
                            [&](beast::error_code handshake_error) { error = handshake_error; });
  });
  io_.run_for(std::chrono::seconds(10));
  if (error == boost::asio::error::would_block) {
    socket_.next_layer().close();
    io_.restart();
    io_.run();
    throw std::runtime_error("no WebSocket handshake with " + host + target + " within 10 s");
  }
  if (error) throw beast::system_error(error);
  socket_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pongs_.emplace_back(payload);
  });
}

std::optional<std::string> StreamClient::Next(std::chrono::milliseconds limit) {
  bool done = false;
  beast::error_code error;
  socket_.async_read(buffer_, [&](beast::error_code read_error, std::size_t) {
    error = read_error;
    done = true;
  });
  io_.restart();
  io_.run_for(limit);
  if (!done) {
    // Abandon the read: the socket closes, and the client is of no further use.
    timed_out_ = true;
    socket_.next_layer().close();
    io_.restart();
    io_.run();
    return std::nullopt;
  }
  if (error) return std::nullopt;
  std::string message = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  return message;
}

std::optional<std::string> StreamClient::NextWith(const std::string& part,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto message = Next(left);
    if (!message || message->find(part) != std::string::npos) return message;
  }
}

nlohmann::json StreamClient::Read() {
  const auto message = Next(std::chrono::seconds(10));
  if (!message) throw std::runtime_error("no message within 10 s");
  return nlohmann::json::parse(*message);
}

bool StreamClient::Close(std::uint16_t code) {
  bool done = false;
  beast::error_code error;
  socket_.async_close(websocket::close_reason(code), [&](beast::error_code close_error) {
    error = close_error;
    done = true;
  });
  io_.restart();
  io_.run_for(std::chrono::seconds(5));
  if (done) return !error;
  socket_.next_layer().close();
  io_.restart();
  io_.run();
  return false;
}

void StreamClient::Drop() { socket_.next_layer().close(); }

void StreamClient::Send(const std::string& text) { socket_.write(boost::asio::buffer(text)); }

void StreamClient::SendRaw(const std::string& bytes) {
  boost::asio::write(socket_.next_layer(), boost::asio::buffer(bytes));
}

void StreamClient::Ping(const std::string& payload) {
  socket_.ping(websocket::ping_data(payload.c_str()));
}

std::optional<std::uint16_t> StreamClient::CloseCode(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Next(left)) break;
  }
  if (timed_out_ || socket_.reason().code == websocket::close_code::none) return std::nullopt;
  return socket_.reason().code;
}
