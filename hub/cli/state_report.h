#pragma once
// State changes as a person reads them, one line each on standard error:
// "scale1: lost (/dev/ttyUSB0: No such file or directory)".

#include <cstdio>

#include "hub/hub.h"

namespace hub {

class StateReport : public Consumer {
 public:
  explicit StateReport(std::FILE* out = stderr) : out_(out) {}
  void OnReading(const ScaleChannel&, const scale::Reading&) override {}
  void OnStateChange(const ScaleChannel& scale) override;
  void OnStyleChosen(const ScaleChannel& scale) override;

 private:
  std::FILE* out_;
};

}  // namespace hub
