// bench-qt-peer: the Qt program a developer would write in a few minutes to show an
// indicator's lines, run beside the window as its peer: a QSerialPort on the device, and on
// readyRead each whole line, without its CR LF, set on a QLabel in large type. Around it,
// the hooks the benchmarks' other readers have: each line is tallied (line_tally.h) the
// moment the label has been given it, and once the numbered run is over the program closes
// the port and quits.
//
// Usage: bench-qt-peer DEVICE [--baud B] [--stamps FILE] [--memory-at LINES]
// Prints "ready" when the label shows its first line, then one line of JSON.

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QLabel>
#include <QSerialPort>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "line_tally.h"

namespace {

// The program itself. OnShown is the benchmark's hook, not part of what a developer writes.
class LineDisplay {
 public:
  using ShownEvent = std::function<void(std::string_view Line)>;

  LineDisplay(const QString& Device, qint32 Baud, ShownEvent OnShown)
      : FOnShown(std::move(OnShown)) {
    QFont Large = FLabel.font();
    Large.setPixelSize(24);  // the window's weight label's size, so both draw alike
    FLabel.setFont(Large);
    FLabel.setAlignment(Qt::AlignCenter);
    FLabel.setText("WN000.000kg");
    FLabel.resize(320, 80);
    FLabel.show();

    FPort.setPortName(Device);
    FPort.setBaudRate(Baud);
    QObject::connect(&FPort, &QSerialPort::readyRead, [this] { ShowLines(); });
    QObject::connect(&FPort, &QSerialPort::errorOccurred,
                     [this](QSerialPort::SerialPortError Error) {
                       if (Error == QSerialPort::NoError) return;
                       std::cerr << "bench-qt-peer: " << FPort.errorString().toStdString() << '\n';
                       QApplication::exit(1);
                     });
    if (!FPort.open(QIODevice::ReadOnly))
      throw std::runtime_error(Device.toStdString() + ": " + FPort.errorString().toStdString());
  }

  void Close() { FPort.close(); }

 private:
  void ShowLines() {
    while (FPort.canReadLine()) {
      QByteArray Line = FPort.readLine();
      while (Line.endsWith('\n') || Line.endsWith('\r')) Line.chop(1);
      FLabel.setText(QString::fromLatin1(Line));
      FOnShown(std::string_view(Line.constData(), static_cast<std::size_t>(Line.size())));
    }
  }

  QLabel FLabel;
  QSerialPort FPort;
  ShownEvent FOnShown;
};

struct PeerOptions {
  QString Device;
  qint32 Baud = 9600;
  std::string Stamps;
  uint32_t MemoryAt = 10000;
};

PeerOptions ParseOptions(int argc, char** argv) {
  PeerOptions Options;
  for (int I = 1; I < argc; ++I) {
    const std::string Name = argv[I];
    if (!Name.starts_with("--")) {
      Options.Device = QString::fromLocal8Bit(argv[I]);
      continue;
    }
    if (I + 1 == argc) throw std::invalid_argument(Name + " needs a value");
    const std::string Value = argv[++I];
    if (Name == "--baud") Options.Baud = static_cast<qint32>(std::stol(Value));
    else if (Name == "--stamps") Options.Stamps = Value;
    else if (Name == "--memory-at") Options.MemoryAt = static_cast<uint32_t>(std::stoul(Value));
    else throw std::invalid_argument("unknown option " + Name);
  }
  if (Options.Device.isEmpty()) throw std::invalid_argument("a device is needed");
  return Options;
}

}  // namespace

int main(int argc, char** argv) {
  PeerOptions Options;
  try {
    Options = ParseOptions(argc, argv);
  } catch (const std::exception& Error) {
    std::cerr << "bench-qt-peer: " << Error.what() << '\n';
    return 2;
  }

  QApplication App(argc, argv);
  LineTally Tally(Options.MemoryAt, !Options.Stamps.empty());
  bool Ready = false;
  bool Stopping = false;
  try {
    LineDisplay Peer(Options.Device, Options.Baud, [&](std::string_view Line) {
      if (Stopping) return;
      const int64_t Now = MonotonicNanos();
      if (!Ready) {
        std::cout << "ready" << std::endl;
        Ready = true;
      }
      if (!Tally.Add(Line, Now)) return;
      // Qt's loop ends once this readyRead is handled; the tally takes no more lines.
      Stopping = true;
      QApplication::quit();
    });
    if (QApplication::exec() != 0) return 1;
    Peer.Close();
  } catch (const std::exception& Error) {
    std::cerr << "bench-qt-peer: " << Error.what() << '\n';
    return 1;
  }
  std::cout << Tally.Summary() << std::endl;
  if (!Options.Stamps.empty()) Tally.WriteStamps(Options.Stamps);
  return 0;
}
