#include "hub/cli/reading_printer.h"

#include "hub/reading_format.h"

namespace hub {

ReadingPrinter::ReadingPrinter(OutputFormat format, bool stable_only, bool once,
                               std::function<void()> done, std::FILE* out)
    : format_(format), stable_only_(stable_only), once_(once), done_(std::move(done)), out_(out) {}

void ReadingPrinter::OnReading(const ScaleChannel& scale, const scale::Reading& reading) {
  if (finished_ || (stable_only_ && !scale.CountsAsStable(reading))) return;
  std::string line;
  if (format_ == OutputFormat::csv && !header_written_) {
    line = CsvHeader() + '\n';
    header_written_ = true;
  }
  switch (format_) {
    case OutputFormat::json:
      line += ToJsonLine(reading);
      break;
    case OutputFormat::csv:
      line += ToCsvRow(reading);
      break;
    case OutputFormat::text:
      line += ToText(reading);
      break;
    case OutputFormat::raw:
      line += ToRawLine(reading);
      break;
  }
  line += '\n';
  const bool written =
      std::fwrite(line.data(), 1, line.size(), out_) == line.size() && std::fflush(out_) == 0;
  printed_ = printed_ || written;
  if (!written || once_) {  // a closed pipe ends the reading as quietly as --once does
    finished_ = true;
    done_();
  }
}

}  // namespace hub
