#pragma once
// The simulator's command line.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "scale/layout.h"
#include "terminal_line.h"

struct SimOptions {
  int ComNumber = 1;
  std::string PortsDir;                 // empty: the lookup the program itself uses for COM names
  std::optional<std::string> LineList;  // --lines, comma-separated
  std::optional<std::string> LineFile;  // --file
  double Rate = 10;                     // lines per second; 0: as fast as the port takes them
  std::optional<uint64_t> Count;
  std::optional<uint64_t> SilenceAfter;
  std::optional<uint64_t> HangUpAfter;
  bool Noise = false;
  std::optional<uint32_t> Seed;
  std::optional<size_t> LongLength;
  bool CrOnly = false;
  bool Nul = false;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  std::optional<std::string> Style;       // --style: frames of this style, of a moving weight
  std::optional<std::string> Layout;      // --layout: a layout's sample, frame after frame
  std::optional<std::string> LayoutFile;  // --layout-file: layouts of one's own, as [format.NAME]
  std::optional<std::string> Script;      // --script: the layout's frames for a script of loads
  std::optional<uint64_t> HoldFrames;
  std::optional<uint64_t> MoveFrames;
  int PortCount = 1;                    // ports comN, comN+1, ... from ComNumber on
  std::optional<double> ReplugEvery;    // seconds each port stays plugged in
  std::optional<double> ReplugGap;      // seconds each port stays away; see kDefaultReplugGap
  std::optional<std::string> AnswerTo;  // --answer-to: a line only when these bytes come
  bool OnSignal = false;                // --on-signal: a line per SIGUSR1, as a print key
  std::optional<SimLine> Line;          // --line: lines garbled unless the port is set so
};

inline constexpr double kDefaultReplugGap = 0.5;

// A command line that cannot be run; the message names the option at fault.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

SimOptions ParseSimOptions(int argc, char** argv);

// The layout --layout names: one of --layout-file, else a shipped one. Throws UsageError.
const scale::Layout& ChosenLayout(const SimOptions& Options);

extern const char* const kSimHelp;
