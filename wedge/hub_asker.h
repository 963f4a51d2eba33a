#pragma once
// A hotkey pressed for a scale of the hub's: the hub asked to have a demand-mode device send
// a frame now (POST /api/scales/NAME/request), so that what is typed is the weight of the
// press, not the one the hub last polled.

#include <functional>
#include <memory>
#include <string>

#include "hub/asio.h"
#include "wedge/stream_source.h"

namespace wedge {

enum class Asked {
  yes,       // the device was asked: its frame comes on the stream
  streams,   // the scale sends by itself: the latest reading is the weight now
  failed,    // the hub could not be asked (Why says)
};

class HubAsker {
 public:
  // Address: the hub's stream's; the request goes to the same host and port.
  HubAsker(asio::io_context& io, StreamAddress address, std::string token);
  // Done is called once, on the loop, within a few seconds whatever the hub does.
  void Ask(const std::string& scale,
           std::function<void(Asked asked, const std::string& why)> done);

 private:
  asio::io_context& io_;
  StreamAddress address_;
  std::string token_;
};

}  // namespace wedge
