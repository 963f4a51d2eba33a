// Soak run, by hand: a million numbered lines streamed as fast as the real window (Qt,
// offscreen or on a display) takes them, through a pseudo-terminal linked as COM1 in a
// private ports directory. Reports the lines the label showed, resident memory and open
// descriptors before connecting, once reading, every tenth of the way and after the
// disconnect.
//
//   QT_QPA_PLATFORM=offscreen build/linux/tests/soak/soak_window [LINES]

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "linked_pty.h"
#include "private_ports_directory.h"
#include "start_up.h"
#include "window_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kDefaultLines = 1000000;
// A window that has not taken a line in this long has stopped reading.
constexpr auto kStall = std::chrono::seconds(5);

// "WN0001234kg": as long as a real reading, and numbered so that none can go missing.
std::string NumberedLine(unsigned long Number) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "WN%07lukg", Number);
  return Text;
}

long ResidentKiB() {
  std::ifstream Status("/proc/self/status");
  std::string Key;
  long Value = 0;
  while (Status >> Key) {
    if (Key == "VmRSS:") {
      Status >> Value;
      return Value;
    }
    Status.ignore(256, '\n');
  }
  return -1;
}

int OpenDescriptorCount() {
  int Count = 0;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)Entry;
    ++Count;
  }
  return Count - 1;  // the listing's own
}

void Report(const char* When, unsigned long Shown, Clock::time_point Started) {
  const double Seconds = std::chrono::duration<double>(Clock::now() - Started).count();
  std::printf("%-8s lines shown %8lu  RSS %7ld KiB  descriptors %3d  %7.1f s\n", When, Shown,
              ResidentKiB(), OpenDescriptorCount(), Seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long Lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultLines;
  LinkedPty Device(PrivatePortsDirectory() + "/com1");

  TApplication App;
  StartIndicatorApplication();
  auto Driver = MakeWindowDriver();
  Driver->ShowAndActivate(*Form1);

  // Until the window is connected and reading, the device sends "~" lines (opening the
  // port discards what came before); then the numbered ones, each waiting for room so that
  // none is dropped, and one more character so that the last is seen.
  std::atomic<bool> Numbered{false};
  std::atomic<bool> Stalled{false};
  std::jthread Sender([&](std::stop_token Stop) {
    while (!Numbered && !Stop.stop_requested()) {
      Device.Offer("~\r\n");
      Device.Pump(Clock::now() + std::chrono::milliseconds(2), false);
    }
    for (unsigned long Number = 1; Number <= Lines && !Stop.stop_requested(); ++Number) {
      Device.Offer(NumberedLine(Number) + "\r\n");
      if (!Device.Pump(Clock::now() + kStall, true)) {
        Stalled = true;
        return;
      }
    }
    Device.Offer("W");
    Device.Pump(Clock::now() + kStall, true);
  });

  auto Started = Clock::now();
  unsigned long Shown = 0;   // numbered lines shown in order
  unsigned long Missed = 0;  // numbered lines shown out of order
  std::string LastShown = Form1->lblWeight->Caption();
  const std::string Final = NumberedLine(Lines);
  Driver->RunWhen([&] { return Form1->btnConnect->Caption() == "Отключить"; },
                  [&] {
                    Started = Clock::now();
                    Report("reading", Shown, Started);
                    Numbered = true;
                  });
  // Looks at the label on every pass of the pump (the loop yields once per character, so
  // every line is seen) and disconnects when the last one shows.
  Driver->RunWhen(
      [&] {
        const std::string Label = Form1->lblWeight->Caption();
        if (Label == LastShown || Label.rfind("WN", 0) != 0) return false;
        LastShown = Label;
        if (Label == NumberedLine(Shown + 1)) {
          if (++Shown % (Lines / 10 ? Lines / 10 : 1) == 0 && Shown != Lines)
            Report("", Shown, Started);
        } else {
          ++Missed;
        }
        return Label == Final;
      },
      [&] { Driver->Click(*Form1->btnConnect); });
  Report("before", Shown, Started);
  Driver->Click(*Form1->btnConnect);
  Report("after", Shown, Started);

  Sender.request_stop();
  Sender.join();
  const bool Whole = Shown == Lines && Missed == 0 && !Stalled && Driver->MessageBoxes().empty();
  std::printf("%s: %lu of %lu lines shown in order, %lu out of order, %zu message boxes%s\n",
              Whole ? "ok" : "FAILED", Shown, Lines, Missed, Driver->MessageBoxes().size(),
              Stalled ? ", the window stopped reading" : "");
  Form1 = nullptr;
  return Whole ? 0 : 1;
}
