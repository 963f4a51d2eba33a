// bench-hub-floor: the hub's read path and nothing else, to show the cost the hub cannot go
// below. Each device is opened with the hub's own serial port at 9600:8N1 on one event loop
// and read exactly as the hub's scale links read: a read into a buffer of the link's size,
// then the link's read pacing, which may let the port rest until just before the
// next frame's end. Nothing is decoded or sent; only the frame ends (CR) are counted.
//
// Usage: bench-hub-floor DEVICE...
// Prints "ready" once every device is open, then, at SIGTERM or SIGINT, {"lines": N}: the
// frame ends read from all of them.

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hub/asio.h"
#include "hub/descriptor_limit.h"
#include "hub/serial/line_settings.h"
#include "hub/serial/read_pacing.h"
#include "hub/serial/serial_port.h"

namespace {

// What one read of a scale link takes at most.
constexpr std::size_t kReadBytes = 4096;

// One device, read as a scale link reads a streaming scale.
class FloorLink {
 public:
  FloorLink(asio::io_context& io, std::string path, const hub::LineSettings& settings)
      : path_(std::move(path)),
        settings_(settings),
        port_(io),
        read_timer_(io),
        pacing_(hub::CharacterTime(settings)) {}

  std::error_code Open() { return port_.Open(path_, settings_); }
  void Start() { Read(); }
  uint64_t Lines() const { return lines_; }
  const std::string& Path() const { return path_; }

 private:
  void Read() {
    port_.ReadSome(
        asio::buffer(buffer_), [this](const boost::system::error_code& error, std::size_t size) {
          if (error) {
            if (error != asio::error::operation_aborted)
              std::cerr << "bench-hub-floor: " << path_ << ": " << error.message() << std::endl;
            return;
          }
          const std::string_view bytes(buffer_.data(), size);
          lines_ += static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\r'));
          ReadAfter(pacing_.After(bytes, size == buffer_.size()));
        });
  }

  void ReadAfter(std::chrono::nanoseconds wait) {
    if (wait == std::chrono::nanoseconds::zero()) return Read();
    read_timer_.expires_after(wait);
    read_timer_.async_wait([this](const boost::system::error_code& error) {
      if (!error) Read();
    });
  }

  const std::string path_;
  const hub::LineSettings settings_;
  hub::SerialPort port_;
  asio::steady_timer read_timer_;
  hub::ReadPacing pacing_;
  uint64_t lines_ = 0;
  std::array<char, kReadBytes> buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench-hub-floor DEVICE...\n";
    return 1;
  }
  hub::RaiseDescriptorLimit();
  const hub::LineSettings settings = hub::ParseLineSettings("9600:8N1");
  asio::io_context io;
  std::vector<std::unique_ptr<FloorLink>> links;
  for (int i = 1; i < argc; ++i) {
    auto& link = links.emplace_back(std::make_unique<FloorLink>(io, argv[i], settings));
    if (const auto error = link->Open()) {
      std::cerr << "bench-hub-floor: " << link->Path() << ": " << error.message() << '\n';
      return 1;
    }
  }
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  for (auto& link : links) link->Start();
  std::cout << "ready" << std::endl;
  io.run();

  uint64_t lines = 0;
  for (const auto& link : links) lines += link->Lines();
  std::printf("{\"lines\": %llu}\n", static_cast<unsigned long long>(lines));
  return 0;
}
