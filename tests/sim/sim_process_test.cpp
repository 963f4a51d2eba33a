// The simulator as users run it: a child process, its port opened by name.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "com_port.h"
#include "moving_weight.h"
#include "scale/reading_assembler.h"
#include "sim_process.h"
#include "terminal_line.h"
#include "version.h"

namespace {

using std::chrono::milliseconds;

// Long enough that only a broken simulator runs into it.
constexpr milliseconds kPatience{10000};

std::string LinkTarget(const std::string& Path) {
  char Target[4096];
  const ssize_t Length = readlink(Path.c_str(), Target, sizeof Target);
  return Length < 0 ? std::string() : std::string(Target, Length);
}

bool Exists(const std::string& Path) {
  struct stat Info;
  return lstat(Path.c_str(), &Info) == 0;
}

// The terminal end of the simulator's port, opened through its link, line left as it is.
class PortReader {
 public:
  explicit PortReader(const std::string& Path)
      : FFd(open(Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~PortReader() {
    if (FFd >= 0) close(FFd);
  }
  bool IsOpen() const { return FFd >= 0; }
  void DiscardWaiting() { tcflush(FFd, TCIFLUSH); }

  // Bytes until Lines line ends (LF) have come, the line ends or Timeout passes with none.
  std::string ReadLines(int Lines, milliseconds Timeout = kPatience) {
    std::string Bytes;
    while (Lines > 0) {
      const std::optional<char> Byte = ReadByte(Timeout);
      if (!Byte) break;
      Bytes += *Byte;
      if (*Byte == '\n') --Lines;
    }
    return Bytes;
  }
  // Every byte until the line ends (hang-up) or falls quiet for Timeout.
  std::string ReadToEnd(milliseconds Timeout = kPatience) {
    std::string Bytes;
    while (const std::optional<char> Byte = ReadByte(Timeout)) Bytes += *Byte;
    return Bytes;
  }
  // Count bytes, or fewer when Timeout passes with none.
  std::string ReadBytes(size_t Count, milliseconds Timeout = kPatience) {
    std::string Bytes;
    while (Bytes.size() < Count) {
      const std::optional<char> Byte = ReadByte(Timeout);
      if (!Byte) break;
      Bytes += *Byte;
    }
    return Bytes;
  }
  // Sets the line as the program would: Speed, and the framing flags in Flags.
  bool SetLine(speed_t Speed, tcflag_t Flags) {
    termios Line;
    if (tcgetattr(FFd, &Line) != 0) return false;
    cfmakeraw(&Line);
    Line.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    Line.c_cflag |= Flags;
    return cfsetspeed(&Line, Speed) == 0 && tcsetattr(FFd, TCSANOW, &Line) == 0;
  }
  bool Ended() const { return FEnded; }
  // Bytes to the device, as the program sends them.
  bool Write(const std::string& Bytes) {
    return write(FFd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
  }

 private:
  std::optional<char> ReadByte(milliseconds Timeout) {
    pollfd Ready{FFd, POLLIN, 0};
    if (FEnded || poll(&Ready, 1, static_cast<int>(Timeout.count())) <= 0) return std::nullopt;
    char Byte;
    if (read(FFd, &Byte, 1) == 1) return Byte;
    FEnded = true;  // end of file or EIO: the other end is gone
    return std::nullopt;
  }

  int FFd;
  bool FEnded = false;
};

class SimProcessTest : public testing::Test {
 protected:
  std::vector<std::string> Args(int Com, std::vector<std::string> More) const {
    More.insert(More.begin(), {"--ports-dir", Ports.Path(), "--com", std::to_string(Com)});
    return More;
  }
  std::string Link(int Com) const { return Ports.Path() + "/com" + std::to_string(Com); }

  TempDir Ports;
};

TEST_F(SimProcessTest, TheProgramsPortReadsWeightLinesUntilTheSimulatorStops) {
  // No --ports-dir: the simulator finds the directory the way the program does.
  setenv("INDICATOR_PORTS", Ports.Path().c_str(), 1);
  SimProcess Sim({"--com", "7"});
  const std::string Start = Sim.StartLine();
  EXPECT_EQ(Start, "COM7 " + LinkTarget(Link(7)));
  EXPECT_TRUE(Start.starts_with("COM7 /dev/pts/")) << Start;

  ComPort Port;
  Port.SetParams(ComParam("COM7", 9600));
  Port.Open();
  std::string Bytes;
  // The first line may be cut by the purge on open; the three after it are whole.
  while (std::count(Bytes.begin(), Bytes.end(), '\n') < 4) {
    Port.WaitFor(1, 5000);
    char Byte;
    Port.Read(&Byte, 1);
    Bytes += Byte;
  }
  Port.Close();
  const std::regex ThreeReadings("(?:[^\n]*\n)?(WN\\d{3}\\.\\d{3}kg\r\n){3}");
  EXPECT_TRUE(std::regex_match(Bytes, ThreeReadings)) << Bytes;

  Sim.Signal(SIGTERM);
  EXPECT_EQ(Sim.ExitCode(kPatience), 0);
  EXPECT_FALSE(Exists(Link(7)));
  unsetenv("INDICATOR_PORTS");
}

TEST_F(SimProcessTest, VersionIsTheBuildsAndOpensNoPort) {
  SimProcess Sim(Args(3, {"--version"}));
  EXPECT_EQ(Sim.StartLine(), std::string("indicator-sim ") + kIndicatorVersion);
  EXPECT_EQ(Sim.ExitCode(kPatience), 0);
  EXPECT_FALSE(Exists(Link(3)));
}

TEST_F(SimProcessTest, FixedLinesComeInTurnAsFastAsTheyAreTaken) {
  SimProcess Sim(Args(2, {"--lines", "A,,B\\,C", "--rate", "max"}));
  ASSERT_FALSE(Sim.StartLine().empty());
  PortReader Reader(Link(2));
  ASSERT_TRUE(Reader.IsOpen());
  Reader.DiscardWaiting();
  const std::string Bytes = Reader.ReadLines(400);
  // Starts wherever the stream was when the reader came; from its first line end on, the
  // three lines follow each other with none lost.
  const std::string Cycle = "A\r\n\r\nB,C\r\n";
  const size_t First = Bytes.find("\r\nA\r\n");
  ASSERT_NE(First, std::string::npos) << Bytes;
  std::string Expected;
  while (Expected.size() < Bytes.size() - First - 2) Expected += Cycle;
  EXPECT_EQ(Bytes.substr(First + 2), Expected.substr(0, Bytes.size() - First - 2));
}

TEST_F(SimProcessTest, KeepsRunningWithNobodyReadingAndStreamsToTheNextReader) {
  SimProcess Sim(Args(1, {"--rate", "100000", "--lines", "WN001.250kg"}));
  ASSERT_FALSE(Sim.StartLine().empty());
  // Long enough at this rate to fill the terminal's buffer many times over.
  std::this_thread::sleep_for(milliseconds(500));
  ASSERT_TRUE(Sim.Running());

  PortReader Reader(Link(1));
  ASSERT_TRUE(Reader.IsOpen());
  Reader.DiscardWaiting();
  const std::string Bytes = Reader.ReadLines(3);
  EXPECT_TRUE(Bytes.ends_with("\r\nWN001.250kg\r\nWN001.250kg\r\n")) << Bytes;
}

TEST_F(SimProcessTest, LinesComeGarbledUnlessThePortIsSetAsTheDeviceIs) {
  SimProcess Sim(Args(9, {"--rate", "200", "--lines", "WN001.250kg", "--line", "19200:8O2"}));
  ASSERT_FALSE(Sim.StartLine().empty());
  PortReader Reader(Link(9));
  ASSERT_TRUE(Reader.IsOpen());
  const std::string Line = "WN001.250kg\r\n";
  struct Case {
    const char* What;
    speed_t Speed;
    tcflag_t Flags;
    bool Clean;
  };
  const Case Cases[] = {
      {"right", B19200, CS8 | PARENB | PARODD | CSTOPB, true},
      {"speed", B9600, CS8 | PARENB | PARODD | CSTOPB, false},
      {"stop bits", B19200, CS8 | PARENB | PARODD, false},
      {"parity", B19200, CS8 | PARENB | CSTOPB, false},
      {"right again", B19200, CS7 | PARENB | PARODD | CSTOPB, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    ASSERT_TRUE(Reader.SetLine(C.Speed, C.Flags));
    // Lines already on their way were shaped for the settings before.
    std::this_thread::sleep_for(milliseconds(50));
    Reader.DiscardWaiting();
    const std::string Bytes = Reader.ReadBytes(3 * Line.size());
    ASSERT_EQ(Bytes.size(), 3 * Line.size());
    const std::string Expected = C.Clean ? Line : Garbled(Line);
    const std::string Stream = Expected + Expected + Expected + Expected;
    // Whole lines repeated, from wherever the reader came in.
    EXPECT_NE(Stream.find(Bytes), std::string::npos) << Bytes;
    EXPECT_EQ(Bytes.find_first_of("\r\n") != std::string::npos, C.Clean) << Bytes;
  }
}

TEST_F(SimProcessTest, CountEndsTheSimulatorAfterTheReaderHasTheLines) {
  SimProcess Sim(Args(4, {"--lines", "L1,L2", "--count", "3", "--cr-only"}));
  ASSERT_FALSE(Sim.StartLine().empty());
  PortReader Reader(Link(4));
  ASSERT_TRUE(Reader.IsOpen());
  // Lines sent before the reader came wait for it; the simulator ends once they are taken.
  EXPECT_EQ(Reader.ReadToEnd(), "L1\rL2\rL1\r");
  EXPECT_TRUE(Reader.Ended());
  EXPECT_EQ(Sim.ExitCode(kPatience), 0);
  EXPECT_FALSE(Exists(Link(4)));
}

TEST_F(SimProcessTest, HangUpEndsTheLineAfterItsLinesAndLeavesTheLinkUntilExit) {
  SimProcess Sim(Args(5, {"--lines", "A,B", "--hangup-after", "3", "--rate", "50"}));
  ASSERT_FALSE(Sim.StartLine().empty());
  PortReader Reader(Link(5));
  ASSERT_TRUE(Reader.IsOpen());
  EXPECT_EQ(Reader.ReadToEnd(), "A\r\nB\r\nA\r\n");
  EXPECT_TRUE(Reader.Ended());

  // The device is gone but its name stays, as when an adapter is pulled out, leading to
  // nothing: the terminal's number is free for the next pseudo-terminal opened anywhere.
  EXPECT_TRUE(Sim.Running());
  EXPECT_TRUE(Exists(Link(5)));
  EXPECT_EQ(LinkTarget(Link(5)), Link(5) + ".vanished");
  struct stat Target;
  EXPECT_NE(stat(Link(5).c_str(), &Target), 0);

  Sim.Signal(SIGINT);
  EXPECT_EQ(Sim.ExitCode(kPatience), 0);
  EXPECT_FALSE(Exists(Link(5)));
}

TEST_F(SimProcessTest, SilenceAfterStopsSendingButStaysAlive) {
  SimProcess Sim(Args(6, {"--lines", "X", "--silence-after", "2", "--rate", "100"}));
  ASSERT_FALSE(Sim.StartLine().empty());
  PortReader Reader(Link(6));
  ASSERT_TRUE(Reader.IsOpen());
  EXPECT_EQ(Reader.ReadLines(2), "X\r\nX\r\n");
  EXPECT_EQ(Reader.ReadToEnd(milliseconds(500)), "");
  EXPECT_FALSE(Reader.Ended());
  EXPECT_TRUE(Sim.Running());
}

TEST_F(SimProcessTest, SendsOnlyWhenAskedOrWhenItsKeyIsPressed) {
  SimProcess Asked(Args(9, {"--lines", "S S 1.000 g", "--answer-to", "SI\\r\\n"}));
  SimProcess Printer(Args(10, {"--lines", "P", "--on-signal"}));
  ASSERT_FALSE(Asked.StartLine().empty());
  ASSERT_FALSE(Printer.StartLine().empty());
  PortReader Balance(Link(9)), Key(Link(10));
  ASSERT_TRUE(Balance.IsOpen() && Key.IsOpen());
  EXPECT_EQ(Balance.ReadToEnd(milliseconds(300)), "");
  EXPECT_EQ(Key.ReadToEnd(milliseconds(1)), "");
  // A request split across writes, then two at once: a line for each.
  ASSERT_TRUE(Balance.Write("S"));
  ASSERT_TRUE(Balance.Write("I\r\nSI\r\nSI\r\n"));
  EXPECT_EQ(Balance.ReadLines(3), "S S 1.000 g\r\nS S 1.000 g\r\nS S 1.000 g\r\n");
  EXPECT_EQ(Balance.ReadToEnd(milliseconds(300)), "");
  Printer.Signal(SIGUSR1);
  EXPECT_EQ(Key.ReadLines(1), "P\r\n");
  EXPECT_EQ(Key.ReadToEnd(milliseconds(300)), "");
}

// A layout's sample goes out byte for byte, line ends, NUL and bytes above 0x7F included,
// streamed or in answer to its request.
TEST_F(SimProcessTest, LayoutsSendTheirSampleByteForByte) {
  const std::string Binary("\xFF\x43\x50\x12\x00\x00", 6);
  SimProcess Streamed(Args(11, {"--layout", "bcd-binary", "--count", "3", "--rate", "max"}));
  SimProcess CrFirst(Args(12, {"--layout", "cr-etx-status-unit-mode", "--count", "2"}));
  SimProcess Asked(Args(13, {"--layout", "request-reply-lf-cr", "--answer-to", "\\nW\\r"}));
  for (SimProcess* Sim : {&Streamed, &CrFirst, &Asked}) ASSERT_FALSE(Sim->StartLine().empty());
  PortReader Binaries(Link(11)), Lines(Link(12)), Balance(Link(13));
  ASSERT_TRUE(Binaries.IsOpen() && Lines.IsOpen() && Balance.IsOpen());
  EXPECT_EQ(Binaries.ReadToEnd(), Binary + Binary + Binary);
  EXPECT_EQ(Lines.ReadToEnd(), "\r   12.50 kgG\x03\r   12.50 kgG\x03");
  EXPECT_EQ(Streamed.ExitCode(kPatience), 0);
  EXPECT_EQ(CrFirst.ExitCode(kPatience), 0);
  EXPECT_EQ(Balance.ReadToEnd(milliseconds(300)), "");
  ASSERT_TRUE(Balance.Write("\nW\r\nW\r"));
  const std::string Reply = "\n 1G       5.025lb \r";
  EXPECT_EQ(Balance.ReadBytes(2 * Reply.size()), Reply + Reply);
  EXPECT_EQ(Balance.ReadToEnd(milliseconds(300)), "");
}

TEST_F(SimProcessTest, LeavesALinkThatIsNotItsOwn) {
  // Someone's port: refused, untouched.
  ASSERT_EQ(symlink("/dev/null", Link(8).c_str()), 0);
  SimProcess Refused(Args(8, {}));
  EXPECT_EQ(Refused.ExitCode(kPatience), 1);
  EXPECT_NE(Refused.ErrorOutput().find(Link(8) + " already exists"), std::string::npos);
  EXPECT_EQ(LinkTarget(Link(8)), "/dev/null");

  // A link to nothing, left by a simulator that was killed: taken over.
  ASSERT_EQ(symlink("/dev/pts/no-such-terminal", Link(9).c_str()), 0);
  SimProcess Sim(Args(9, {}));
  ASSERT_FALSE(Sim.StartLine().empty());
  EXPECT_TRUE(LinkTarget(Link(9)).starts_with("/dev/pts/"));

  // Pointed elsewhere while running: no longer its own, so it stays at exit.
  ASSERT_EQ(unlink(Link(9).c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", Link(9).c_str()), 0);
  Sim.Signal(SIGTERM);
  EXPECT_EQ(Sim.ExitCode(kPatience), 0);
  EXPECT_EQ(LinkTarget(Link(9)), "/dev/null");
}

// Each style's frames, read off the port by the hub's reading library: the weight holds
// still at a load and moves to the next, flagged so where the style says it.
TEST_F(SimProcessTest, StylesStreamAWeightThatSettlesAndMoves) {
  int Com = 10;
  for (const std::string Style : {"w", "st", "sics", "stx", "number"}) {
    SCOPED_TRACE(Style);
    ++Com;
    SimProcess Sim(Args(
        Com, {"--style", Style, "--hold", "3", "--move", "2", "--rate", "max", "--count", "15"}));
    ASSERT_FALSE(Sim.StartLine().empty());
    PortReader Reader(Link(Com));
    ASSERT_TRUE(Reader.IsOpen());
    scale::ReadingAssembler Assembler("sim", scale::AssemblerOptions{Style, 0, 0, {}});
    std::vector<scale::Reading> Readings;
    Assembler.Feed(Reader.ReadToEnd(), 0,
                   [&](scale::Reading&& Reading) { Readings.push_back(std::move(Reading)); });
    ASSERT_EQ(Readings.size(), 15u);
    const bool Flagged = Style != "w" && Style != "number";
    for (uint64_t Index = 0; Index < Readings.size(); ++Index) {
      const scale::Sample Sample = MovingWeight(Index, Motion{3, 2});
      EXPECT_EQ(Readings[Index].status, scale::Status::ok) << Readings[Index].raw;
      EXPECT_NEAR(Readings[Index].value.value_or(-1), Sample.value, 1e-9);
      if (Flagged) {
        EXPECT_EQ(Readings[Index].stable, Sample.stable) << Index;
      }
    }
    EXPECT_EQ(Sim.ExitCode(kPatience), 0);
  }
}

TEST_F(SimProcessTest, CountPortsPlaysOneIndicatorOnEachComNameFromTheFirst) {
  SimProcess Sim(Args(4, {"--count-ports", "3", "--lines", "X", "--rate", "100"}));
  std::vector<std::string> Terminals;
  for (int Com = 4; Com <= 6; ++Com) {
    const std::string Start = Sim.StartLine();
    Terminals.push_back(LinkTarget(Link(Com)));
    EXPECT_EQ(Start, "COM" + std::to_string(Com) + " " + Terminals.back());
  }
  std::sort(Terminals.begin(), Terminals.end());
  EXPECT_EQ(std::unique(Terminals.begin(), Terminals.end()), Terminals.end());
  EXPECT_FALSE(Exists(Link(7)));

  for (int Com = 4; Com <= 6; ++Com) {
    PortReader Reader(Link(Com));
    ASSERT_TRUE(Reader.IsOpen());
    Reader.DiscardWaiting();
    const std::string Bytes = Reader.ReadLines(3);
    EXPECT_TRUE(Bytes.ends_with("\r\nX\r\nX\r\n")) << Com << ": " << Bytes;
  }
  Sim.Signal(SIGTERM);
  EXPECT_EQ(Sim.ExitCode(kPatience), 0);
  for (int Com = 4; Com <= 6; ++Com) EXPECT_FALSE(Exists(Link(Com))) << Com;
}

// Unplugged, the port's link goes before its terminal closes, so that the name never leads
// to a terminal number another program may get next; after the gap the port comes back on
// a new pseudo-terminal. A reader that follows it loses none of the lines sent.
TEST_F(SimProcessTest, ReplugTakesThePortAwayAndBringsItBackLosingNothing) {
  SimProcess Sim(Args(
      3, {"--lines", "A,B,C", "--rate", "50", "--replug-every", "0.3", "--replug-gap", "0.2"}));
  std::string Bytes;
  for (int Plugged = 0; Plugged < 3; ++Plugged) {
    // A line for each time the port appears.
    const std::string Start = Sim.StartLine();
    const std::string Terminal = LinkTarget(Link(3));
    ASSERT_EQ(Start, "COM3 " + Terminal);
    PortReader Reader(Link(3));
    ASSERT_TRUE(Reader.IsOpen());
    Bytes += Reader.ReadToEnd();
    ASSERT_TRUE(Reader.Ended());
    // The reader still holds the old terminal, so its number cannot be handed out again:
    // the link is gone or already leads to the new terminal, never to the closed one.
    struct stat Info;
    EXPECT_NE(stat(Terminal.c_str(), &Info), 0) << Terminal;
    EXPECT_NE(LinkTarget(Link(3)), Terminal);
  }
  const std::string Cycle = "A\r\nB\r\nC\r\n";
  std::string Expected;
  while (Expected.size() < Bytes.size()) Expected += Cycle;
  EXPECT_GE(Bytes.size(), 3 * Cycle.size());
  EXPECT_EQ(Bytes, Expected.substr(0, Bytes.size()));

  Sim.Signal(SIGTERM);
  EXPECT_EQ(Sim.ExitCode(kPatience), 0);
  EXPECT_FALSE(Exists(Link(3)));
}

}  // namespace
