#include "sim_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include <fstream>
#include <iterator>
#include <map>

#include "scale/decoder.h"
#include "scale/known_layouts.h"
#include "scale/layout_parser.h"
#include "line_source.h"
#include "load_script.h"

const char* const kSimHelp =
    R"(Usage: indicator-sim [OPTION]...
Plays a weighing indicator on a new pseudo-terminal, linked as comN in the ports
directory so that the indicator program finds it as COMN. Streams lines such as
WN001.250kg ended by CR LF, whether or not anyone has the port open; at a set rate,
lines that find the port's buffer full are dropped, as a real indicator's would be.
Prints a line each time a port appears: its COM name and the pseudo-terminal's
path. Ctrl-C or SIGTERM ends it and removes the links that still point to this
simulator's pseudo-terminals.

Port:
  --com N              link the port as comN, i.e. COMN (1 to 256; default 1)
  --count-ports N      play N indicators at once, linked as comN and the next
                       N-1 numbers, each with the same stream (default 1)
  --ports-dir DIR      the ports directory (created if missing); default
                       $INDICATOR_PORTS, else $XDG_CONFIG_HOME/indicator/ports,
                       else ~/.config/indicator/ports
  --replug-every S     unplug each port after S seconds (fractions allowed; once
                       the reader has taken what was sent, or 2 s): its link is
                       removed, then its pseudo-terminal closed; after a gap it
                       comes back on a new pseudo-terminal, and so on
  --replug-gap S       how long an unplugged port stays away (default 0.5)
  --line SPEED:FRAMING the line the device is set for, as 19200:7E1 (data bits
                       5 to 8, parity N, O, E, M or S, stop bits 1, 1.5 or 2):
                       while the port is set otherwise, each line goes out
                       garbled, every byte changed and no line end left, as a
                       reader set wrong would receive it. A pseudo-terminal
                       keeps the speed, the stop bits and odd, mark or space
                       parity, but always reads as 8 data bits and no parity:
                       settings that differ only there are not told apart

What is sent (default: a slowly varying net weight, WN000.500kg to WN002.000kg):
  --lines "A,B,C"      send these lines in turn, over and over; \, is a comma,
                       \\ a backslash, \r \n \t \0 and \xHH the bytes they name
  --file PATH          the same with the lines of a file, one per line
                       (same escapes; a CR before each LF is dropped)
  --long N             make every line exactly N characters long: cut it, or
                       pad it with digits whose value is the column number
                       modulo 10 (column 0 is '0')
  --nul                put a NUL byte in the middle of every line
  --noise              mix 1 to 3 random bytes (anything but CR and LF) into
                       every line, at random places
  --seed N             seed of the --noise generator (default: random)
  --cr-only            end lines with CR alone, without LF
  --style STYLE        frames of an indicator style instead of lines: w
                       (WN001.250kg), st (ST,NT,+0001.250kg), sics
                       (S S      1.250 kg), number (   1.250 kg) or stx (binary
                       STX frames with a checksum), of a net weight in kg that
                       holds still at a load (flagged stable where the style
                       says so), then moves to the next: 1.250, 2.480, 0.735,
                       0.000, 4.905 and round again. --long, --nul, --noise and
                       --cr-only shape the line styles' frames; not with --lines,
                       --file, or for stx
  --layout NAME        frames of one of the layouts indicator-hub knows by name
                       (as bcd-binary): each frame is that layout's sample, byte
                       for byte, its start, end and checksum included, and
                       nothing added (but see --script); not with --lines, --file, --style, --hold,
                       --move, --long, --nul, --noise or --cr-only
  --layout-file FILE   layouts of one's own, as [format.NAME] tables of the hub's
                       configuration; --layout names one of them (or a shipped one)
  --script STEPS       play the layout's frames for a script of loads instead of its
                       sample: STEPS is a list of empty, moving, still and negative
                       (the load taken off under a tare), each as STEP:FRAMES to last
                       that many frames, or as STEP to last until SIGUSR1, which also
                       ends a counted step; the last step holds. The load is the
                       sample's weight. Prints "COMn step STEP" as each step begins.
                       E.g. --script empty:30,moving:30,still:30,negative:30
  --hold N             frames the weight holds still at each load (default 20)
  --move N             frames it takes to move to the next load (default 10;
                       0: it jumps)

When:
  --rate N             lines per second (default 10; fractions allowed)
  --rate max           as fast as the port takes them; none is dropped, and
                       while nobody reads, none is made
  --count N            stop after N lines and exit (after the reader has taken
                       them, or 2 s)
  --silence-after N    send N lines, then nothing, and stay alive
  --hangup-after N     send N lines, then close the pseudo-terminal: the device
                       vanishes, its link stays but leads nowhere; stays alive
  --answer-to TEXT     send a line only when the program sends TEXT (same
                       escapes as --lines; e.g. "SI\r\n"), one for each time,
                       as a device in demand mode does
  --on-signal          send a line only for each SIGUSR1, as when the print key
                       is pressed
  --quiet              print nothing but errors (not even the start line)
  --help               show this text and exit
  --version            show the version and exit
)";

namespace {

template <typename T>
T ParseNumber(std::string_view Option, std::string_view Text, T Lowest, T Highest) {
  T Value{};
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Text.empty() || Value < Lowest ||
      Value > Highest) {
    throw UsageError(std::string(Option) + ": expected a whole number from " +
                     std::to_string(Lowest) + " to " + std::to_string(Highest) + ", got '" +
                     std::string(Text) + "'");
  }
  return Value;
}

// A finite number above zero (or zero too, if ZeroToo); nothing when Text is anything else.
std::optional<double> ParseReal(std::string_view Text, bool ZeroToo) {
  double Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Text.empty() ||
      !std::isfinite(Value) || Value < 0 || (Value == 0 && !ZeroToo)) {
    return std::nullopt;
  }
  return Value;
}

// SPEED:FRAMING, as 9600:8N1 or 4800:7E1.5.
SimLine ParseLine(std::string_view Text) {
  const auto Fail = [&]() -> UsageError {
    return UsageError(
        "--line: expected SPEED:FRAMING as 9600:8N1 (data bits 5 to 8, parity N, "
        "O, E, M or S, stop bits 1, 1.5 or 2), got '" +
        std::string(Text) + "'");
  };
  const size_t Colon = Text.find(':');
  if (Colon == Text.npos) throw Fail();
  SimLine Line;
  const std::string_view Speed = Text.substr(0, Colon), Framing = Text.substr(Colon + 1);
  const auto [End, Error] = std::from_chars(Speed.data(), Speed.data() + Speed.size(), Line.Speed);
  if (Error != std::errc() || End != Speed.data() + Speed.size() || Speed.empty() ||
      Line.Speed == 0)
    throw Fail();
  if (Framing.size() < 3 || Framing[0] < '5' || Framing[0] > '8' ||
      std::string_view("NOEMS").find(Framing[1]) == std::string_view::npos)
    throw Fail();
  Line.DataBits = Framing[0] - '0';
  Line.Parity = Framing[1];
  const std::string_view Stop = Framing.substr(2);
  if (Stop != "1" && Stop != "1.5" && Stop != "2") throw Fail();
  Line.LongStop = Stop != "1";
  return Line;
}

double ParseRate(std::string_view Text) {
  if (Text == "max") return 0;
  if (const std::optional<double> Value = ParseReal(Text, false)) return *Value;
  throw UsageError("--rate: expected a positive number of lines per second or 'max', got '" +
                   std::string(Text) + "'");
}

double ParseSeconds(std::string_view Option, std::string_view Text, bool ZeroToo) {
  if (const std::optional<double> Value = ParseReal(Text, ZeroToo)) return *Value;
  throw UsageError(std::string(Option) + ": expected a " + (ZeroToo ? "" : "positive ") +
                   "number of seconds, got '" + std::string(Text) + "'");
}

// Options that make sense only together, or not together.
void CheckCombinations(const SimOptions& Options) {
  if (Options.Layout) {
    // A layout's frames are its sample, as it stands: nothing else gives or shapes them.
    std::vector<std::string> Others;
    const std::pair<bool, const char*> Shapers[] = {{Options.LineList.has_value(), "--lines"},
                                                    {Options.LineFile.has_value(), "--file"},
                                                    {Options.Style.has_value(), "--style"},
                                                    {Options.HoldFrames.has_value(), "--hold"},
                                                    {Options.MoveFrames.has_value(), "--move"},
                                                    {Options.LongLength.has_value(), "--long"},
                                                    {Options.Nul, "--nul"},
                                                    {Options.Noise, "--noise"},
                                                    {Options.CrOnly, "--cr-only"}};
    for (const auto& [Given, Name] : Shapers) {
      if (Given) Others.push_back(Name);
    }
    if (!Others.empty()) {
      std::string Named;
      for (size_t I = 0; I < Others.size(); ++I) {
        Named += (I == 0 ? "" : I + 1 == Others.size() ? " and " : ", ") + Others[I];
      }
      throw UsageError(
          "--layout: its frames are the layout's sample as it stands, not given or "
          "shaped by " +
          Named);
    }
  }
  if (Options.Script && !Options.Layout) {
    throw UsageError("--script: it plays a layout's frames: name one with --layout");
  }
  if (Options.LayoutFile && !Options.Layout) {
    throw UsageError("--layout-file: name one of its layouts with --layout");
  }
  if (Options.Script && (Options.AnswerTo || Options.OnSignal)) {
    throw UsageError("--script: not with --answer-to or --on-signal (SIGUSR1 ends its steps)");
  }
  if (Options.LineList && Options.LineFile) {
    throw UsageError("--lines and --file: give one of them, not both");
  }
  if (Options.ComNumber + Options.PortCount - 1 > 256) {
    throw UsageError("--count-ports: COM" + std::to_string(Options.ComNumber) + " and the " +
                     std::to_string(Options.PortCount - 1) + " after it go past COM256");
  }
  if (Options.ReplugGap && !Options.ReplugEvery) {
    throw UsageError("--replug-gap: there is no unplugging without --replug-every");
  }
  if (!Options.Style && (Options.HoldFrames || Options.MoveFrames)) {
    throw UsageError("--hold and --move: they shape the weight of --style frames");
  }
  if (Options.Style && (Options.LineList || Options.LineFile)) {
    throw UsageError("--style: the frames are made from a weight, not given by --lines or --file");
  }
  if (Options.AnswerTo && Options.OnSignal) {
    throw UsageError("--answer-to and --on-signal: a device answers requests or prints on a key");
  }
  if ((Options.AnswerTo || Options.OnSignal) &&
      (Options.Count || Options.SilenceAfter || Options.HangUpAfter || Options.ReplugEvery)) {
    throw UsageError(std::string(Options.OnSignal ? "--on-signal" : "--answer-to") +
                     ": not with --count, --silence-after, --hangup-after or --replug-every");
  }
  if (Options.Style == "stx" &&
      (Options.LongLength || Options.Nul || Options.Noise || Options.CrOnly)) {
    throw UsageError(
        "--style stx: binary frames are not shaped by --long, --nul, --noise or "
        "--cr-only");
  }
}

constexpr uint64_t kAnyCount = UINT64_MAX;
// Frames a weight may hold or move for: a billion is over three years at 10 a second.
constexpr uint64_t kLongestMotion = 1'000'000'000;

constexpr std::array<std::string_view, 5> kStyles = {"w", "st", "sics", "stx", "number"};

}  // namespace

SimOptions ParseSimOptions(int argc, char** argv) {
  SimOptions Options;
  for (int I = 1; I < argc; ++I) {
    std::string_view Arg = argv[I];
    std::optional<std::string_view> Inline;  // --option=value
    if (const size_t Equals = Arg.find('='); Arg.starts_with("--") && Equals != Arg.npos) {
      Inline = Arg.substr(Equals + 1);
      Arg = Arg.substr(0, Equals);
    }
    const auto Value = [&]() -> std::string_view {
      if (Inline) return *Inline;
      if (I + 1 >= argc) throw UsageError(std::string(Arg) + ": missing value");
      return argv[++I];
    };
    const auto Flag = [&](bool& Target) {
      if (Inline) throw UsageError(std::string(Arg) + ": takes no value");
      Target = true;
    };

    if (Arg == "--com") {
      Options.ComNumber = ParseNumber(Arg, Value(), 1, 256);
    } else if (Arg == "--ports-dir") {
      Options.PortsDir = Value();
      if (Options.PortsDir.empty()) throw UsageError("--ports-dir: empty directory name");
    } else if (Arg == "--lines") {
      Options.LineList = Value();
    } else if (Arg == "--file") {
      Options.LineFile = Value();
    } else if (Arg == "--rate") {
      Options.Rate = ParseRate(Value());
    } else if (Arg == "--count") {
      Options.Count = ParseNumber<uint64_t>(Arg, Value(), 1, kAnyCount);
    } else if (Arg == "--silence-after") {
      Options.SilenceAfter = ParseNumber<uint64_t>(Arg, Value(), 0, kAnyCount);
    } else if (Arg == "--hangup-after") {
      Options.HangUpAfter = ParseNumber<uint64_t>(Arg, Value(), 0, kAnyCount);
    } else if (Arg == "--long") {
      Options.LongLength = ParseNumber<size_t>(Arg, Value(), 0, 1 << 20);
    } else if (Arg == "--seed") {
      Options.Seed = ParseNumber<uint32_t>(Arg, Value(), 0, UINT32_MAX);
    } else if (Arg == "--noise") {
      Flag(Options.Noise);
    } else if (Arg == "--cr-only") {
      Flag(Options.CrOnly);
    } else if (Arg == "--nul") {
      Flag(Options.Nul);
    } else if (Arg == "--style") {
      Options.Style = Value();
      if (std::find(kStyles.begin(), kStyles.end(), *Options.Style) == kStyles.end()) {
        throw UsageError("--style: expected w, st, sics, stx or number, got '" + *Options.Style +
                         "'");
      }
    } else if (Arg == "--layout") {
      Options.Layout = Value();
    } else if (Arg == "--layout-file") {
      Options.LayoutFile = Value();
    } else if (Arg == "--script") {
      Options.Script = Value();
      try {
        ParseLoadScript(*Options.Script);
      } catch (const std::invalid_argument& E) {
        throw UsageError(std::string("--script: ") + E.what());
      }
    } else if (Arg == "--hold") {
      Options.HoldFrames = ParseNumber<uint64_t>(Arg, Value(), 1, kLongestMotion);
    } else if (Arg == "--move") {
      Options.MoveFrames = ParseNumber<uint64_t>(Arg, Value(), 0, kLongestMotion);
    } else if (Arg == "--count-ports") {
      Options.PortCount = ParseNumber(Arg, Value(), 1, 256);
    } else if (Arg == "--replug-every") {
      Options.ReplugEvery = ParseSeconds(Arg, Value(), false);
    } else if (Arg == "--replug-gap") {
      Options.ReplugGap = ParseSeconds(Arg, Value(), true);
    } else if (Arg == "--answer-to") {
      std::vector<std::string> Request;
      try {
        Request = SplitLineList(Value());
      } catch (const std::invalid_argument& E) {
        throw UsageError(std::string("--answer-to: ") + E.what());
      }
      if (Request.size() != 1 || Request.front().empty()) {
        throw UsageError("--answer-to: expected the bytes of one request (a comma is \\,)");
      }
      Options.AnswerTo = Request.front();
    } else if (Arg == "--line") {
      Options.Line = ParseLine(Value());
    } else if (Arg == "--on-signal") {
      Flag(Options.OnSignal);
    } else if (Arg == "--quiet") {
      Flag(Options.Quiet);
    } else if (Arg == "--help" || Arg == "-h") {
      Flag(Options.Help);
    } else if (Arg == "--version") {
      Flag(Options.Version);
    } else {
      throw UsageError("unknown option '" + std::string(argv[I]) + "'");
    }
  }
  if (Options.Layout) ChosenLayout(Options);
  CheckCombinations(Options);
  return Options;
}

const scale::Layout& ChosenLayout(const SimOptions& Options) {
  if (!Options.LayoutFile) {
    const scale::Layout* Shipped = scale::FindLayout(scale::KnownLayouts(), *Options.Layout);
    if (!Shipped) throw UsageError("--layout: no shipped layout '" + *Options.Layout + "'");
    return *Shipped;
  }
  // Read once: every port plays the same layout.
  static std::map<std::string, scale::Layouts> Read;
  auto File = Read.find(*Options.LayoutFile);
  if (File == Read.end()) {
    std::ifstream Stream(*Options.LayoutFile, std::ios::binary);
    if (!Stream) throw UsageError("--layout-file: " + *Options.LayoutFile + ": cannot be read");
    const std::string Text((std::istreambuf_iterator<char>(Stream)),
                           std::istreambuf_iterator<char>());
    try {
      File =
          Read.emplace(*Options.LayoutFile, scale::ParseLayouts(Text, *Options.LayoutFile)).first;
    } catch (const scale::FormatError& E) {
      throw UsageError(std::string("--layout-file: ") + E.what());
    }
  }
  if (const scale::Layout* Own = scale::FindLayout(File->second, *Options.Layout)) return *Own;
  if (const scale::Layout* Shipped = scale::FindLayout(scale::KnownLayouts(), *Options.Layout))
    return *Shipped;
  throw UsageError("--layout: no layout '" + *Options.Layout + "' in " + *Options.LayoutFile +
                   " nor shipped");
}
