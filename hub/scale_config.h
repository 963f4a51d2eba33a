#pragma once
// One scale as the configuration file or the command line describes it.

#include <chrono>
#include <optional>
#include <string>

#include "hub/serial/line_settings.h"
#include "scale/reading_assembler.h"

namespace hub {

struct ScaleConfig {
  std::string name;
  std::string port;
  LineSettings line;
  scale::AssemblerOptions decoding;
  std::chrono::milliseconds silence{3000};  // no byte this long: closed and opened again; 0: never
  // Demand mode: bytes that ask the device for one frame, sent every request_every while
  // answered; a reply missing after reply_within makes the scale silent and is asked again.
  std::optional<std::string> request;
  std::chrono::milliseconds request_every{1000};
  std::chrono::milliseconds reply_within{1000};
  std::optional<std::string> tare;  // bytes to send, when the style has none
  std::optional<std::string> zero;
  // What acts on a stable weight (a capture, read --stable) takes only the frame's own word
  // on stability: a reading stable by the settle rule alone never counts.
  bool require_frame_stability = false;
};

}  // namespace hub
