#pragma once
// Readings on standard output, one a line, flushed as each arrives, for `read`.

#include <cstdio>
#include <functional>

#include "hub/cli/commands.h"
#include "hub/hub.h"

namespace hub {

class ReadingPrinter : public Consumer {
 public:
  // Done is called once a --once reading is out, or when the output is gone.
  ReadingPrinter(OutputFormat format, bool stable_only, bool once, std::function<void()> done,
                 std::FILE* out = stdout);
  void OnReading(const ScaleChannel& scale, const scale::Reading& reading) override;
  void OnStateChange(const ScaleChannel&) override {}
  bool Printed() const { return printed_; }

 private:
  OutputFormat format_;
  bool stable_only_;
  bool once_;
  std::function<void()> done_;
  std::FILE* out_;
  bool printed_ = false;
  bool header_written_ = false;
  bool finished_ = false;
};

}  // namespace hub
