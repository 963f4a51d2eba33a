#include <csignal>

#include "hub/service/stop_request.h"

namespace hub {

struct StopRequest::Impl {
  Impl(asio::io_context& io, std::function<void()> stop) : signals(io, SIGINT, SIGTERM) {
    signals.async_wait([stop = std::move(stop)](const boost::system::error_code& error, int) {
      if (!error) stop();
    });
  }
  asio::signal_set signals;
};

StopRequest::StopRequest(asio::io_context& io, std::function<void()> stop)
    : impl_(new Impl(io, std::move(stop))) {}

StopRequest::~StopRequest() = default;

void RequestStop() { std::raise(SIGTERM); }

}  // namespace hub
