// bench-window: the real indicator window, started as the program starts it, on whatever
// platform Qt is given (the benchmarks use offscreen). It connects to COM<n> at once and
// tallies every text the weight label takes, at the moment the label takes it, until the
// numbered run is over; then it disconnects and quits as a user would.
//
// Usage: bench-window --com N [--speed S] [--stamps FILE] [--memory-at LINES]
//        bench-window --startup     (quit as soon as the window is first drawn)
// Prints "ready" when the label shows its first line, then one line of JSON.

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "forms_qt.h"
#include "line_tally.h"
#include "start_up.h"

namespace {

struct WindowOptions {
  std::string Com = "1";
  std::string Speed = "9600";
  std::string Stamps;
  uint32_t MemoryAt = 10000;
  bool Startup = false;
};

WindowOptions ParseOptions(int argc, char** argv) {
  WindowOptions Options;
  for (int I = 1; I < argc; ++I) {
    const std::string Name = argv[I];
    if (Name == "--startup") {
      Options.Startup = true;
      continue;
    }
    if (I + 1 == argc) throw std::invalid_argument(Name + " needs a value");
    const std::string Value = argv[++I];
    if (Name == "--com") Options.Com = Value;
    else if (Name == "--speed") Options.Speed = Value;
    else if (Name == "--stamps") Options.Stamps = Value;
    else if (Name == "--memory-at") Options.MemoryAt = static_cast<uint32_t>(std::stoul(Value));
    else throw std::invalid_argument("unknown option " + Name);
  }
  return Options;
}

void ClickConnectButton() {
  static_cast<QAbstractButton*>(Form1->btnConnect->GetPeer().Widget)->click();
}

// Watches the window from inside the application: the first paint, each text the weight
// label takes, and any message box (which ends the run as a failure).
class WindowWatch : public QObject {
 public:
  explicit WindowWatch(const WindowOptions& Options)
      : FOptions(Options), FTally(Options.MemoryAt, !Options.Stamps.empty()) {
    qApp->installEventFilter(this);
  }

  void LabelSet(const std::string& Text) {
    if (FStopping) return;
    const int64_t Now = MonotonicNanos();
    if (!FReady) {
      std::cout << "ready" << std::endl;
      FReady = true;
    }
    if (!FTally.Add(Text, Now)) return;
    // Disconnect from inside the read loop, as the user's click would, then quit.
    FStopping = true;
    QTimer::singleShot(0, [] {
      ClickConnectButton();
      Application->Terminate();
    });
  }

  std::optional<int64_t> ShownAt() const { return FShownAt; }
  bool Failed() const { return FFailed; }
  const LineTally& Tally() const { return FTally; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && !FShownAt && Form1 &&
        Watched == Form1->GetPeer().Window.get()) {
      FShownAt = MonotonicNanos();
      if (FOptions.Startup) Application->Terminate();
    }
    if (auto* Box = qobject_cast<QMessageBox*>(Watched); Box && Event->type() == QEvent::Show) {
      std::cerr << "bench-window: message box: " << Box->text().toStdString() << '\n';
      FFailed = true;
      QTimer::singleShot(0, Box, [Box] { Box->done(0); });
      Application->Terminate();
    }
    return false;
  }

 private:
  const WindowOptions& FOptions;
  LineTally FTally;
  std::optional<int64_t> FShownAt;
  bool FReady = false;
  bool FStopping = false;
  bool FFailed = false;
};

}  // namespace

int main(int argc, char** argv) {
  WindowOptions Options;
  try {
    Options = ParseOptions(argc, argv);
  } catch (const std::exception& Error) {
    std::cerr << "bench-window: " << Error.what() << '\n';
    return 2;
  }

  // As the program's entry does.
  TApplication App;
  StartIndicatorApplication();

  WindowWatch Watching(Options);
  Form1->lblWeight->OnCaptionChanged = [&Watching](TObject*) {
    Watching.LabelSet(Form1->lblWeight->Caption());
  };
  if (!Options.Startup) {
    Form1->ComboPort->SetText(Options.Com);
    Form1->ComboSpeed->SetText(Options.Speed);
    QTimer::singleShot(0, ClickConnectButton);
  }
  Application->Run();

  if (Watching.Failed()) return 1;
  if (Options.Startup) {
    std::cout << "{\"shown_ns\": " << Watching.ShownAt().value_or(-1) << "}" << std::endl;
    return 0;
  }
  std::cout << Watching.Tally().Summary() << std::endl;
  if (!Options.Stamps.empty()) Watching.Tally().WriteStamps(Options.Stamps);
  return 0;
}
