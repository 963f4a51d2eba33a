#include "Unit1.h"

#include "sysutils.h"

TForm1* Form1 = nullptr;

namespace {

const std::string kPlaceholder = "WN000.000kg";
const std::string kPortPrefix = "COM";
const std::string kConnectAgainCaption = "Подключить";
const std::string kDisconnectCaption = "Отключить";
const std::string kErrorBoxText = "Ошибка ввода/вывода";
const std::string kErrorBoxCaption = "Ошибка ";

constexpr char kCarriageReturn = 13;
constexpr size_t kLongestLine = 100;
// Polls of 1 ms each for a byte to arrive: the indicator streams without pause.
constexpr int32_t kByteTimeout = 100;

}  // namespace

TForm1::TForm1()
    : TForm(Form1Layout()),
      ComboSpeed(&Control<TComboBox>("ComboSpeed")),
      ComboPort(&Control<TComboBox>("ComboPort")),
      GroupBox1(&Control<TGroupBox>("GroupBox1")),
      Label1(&Control<TLabel>("Label1")),
      Label2(&Control<TLabel>("Label2")),
      btnConnect(&Control<TButton>("btnConnect")),
      lblWeight(&Control<TLabel>("lblWeight")) {
  BindEvents({
      {"FormCreate", [this](TObject* Sender) { FormCreate(Sender); }},
      {"btnConnectClick", [this](TObject* Sender) { btnConnectClick(Sender); }},
  });
}

void TForm1::FormCreate(TObject*) { FConnected = false; }

void TForm1::btnConnectClick(TObject*) {
  if (FConnected) {
    FPort->Close();
    FConnected = false;
    ComboSpeed->SetEnabled(true);
    ComboPort->SetEnabled(true);
    btnConnect->SetCaption(kConnectAgainCaption);
    return;
  }

  ComParam Param;
  Param.PortName = kPortPrefix + ComboPort->Text();
  Param.Speed = StrToInt(ComboSpeed->Text());

  FConnected = true;
  ComboSpeed->SetEnabled(false);
  ComboPort->SetEnabled(false);
  btnConnect->SetCaption(kDisconnectCaption);

  // Held for the whole loop: a connect clicked inside it replaces FPort, not this port.
  std::shared_ptr<ComPort> Port;
  try {
    Port = std::make_shared<ComPort>();
    FPort = Port;
    FPort->SetParams(Param);
    FPort->Open();
    while (FConnected) {
      std::string Line;
      ReadLine(Line);
      lblWeight->SetCaption(AnsiToUtf8(Line));
    }
  } catch (...) {
    ShowMessageBox(this, kErrorBoxText, kErrorBoxCaption, MB_OK_ONLY);
    try {
      // This connection's port, which is FPort; there is none if creating it failed.
      if (Port) Port->Close();
    } catch (...) {
    }
    FConnected = false;
    ComboSpeed->SetEnabled(true);
    ComboPort->SetEnabled(true);
    btnConnect->SetCaption(kConnectAgainCaption);
  }
}

void TForm1::ReadLine(std::string& Line) {
  Line.clear();
  for (;;) {
    FPort->WaitFor(1, kByteTimeout);
    char Byte = 0;
    FPort->Read(&Byte, 1);
    if (Byte == kCarriageReturn) {
      // The line feed after it. Waiting first means a device that falls silent here ends
      // the connection like any other silence instead of blocking the window for good.
      FPort->WaitFor(1, kByteTimeout);
      FPort->Read(&Byte, 1);
      break;
    }
    Line += Byte;
    if (Line.size() > kLongestLine) Line.clear();
    Application->ProcessMessages();  // a disconnect click is handled in here
    if (!FConnected) break;
  }
  if (!FConnected) Line = kPlaceholder;
}
