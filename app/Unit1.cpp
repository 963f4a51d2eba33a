#include "Unit1.h"

#include "line_reader.h"
#include "sysutils.h"

TForm1* Form1 = nullptr;

namespace {

const std::string kPlaceholder = "WN000.000kg";
const std::string kPortPrefix = "COM";
const std::string kConnectAgainCaption = "Подключить";
const std::string kDisconnectCaption = "Отключить";
const std::string kErrorBoxText = "Ошибка ввода/вывода";
const std::string kErrorBoxCaption = "Ошибка ";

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

  const ComParam Param(kPortPrefix + ComboPort->Text(), StrToInt(ComboSpeed->Text()));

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
  // A disconnect click is handled inside ProcessMessages.
  ReadIndicatorLine(*FPort, Line, [this] {
    Application->ProcessMessages();
    return FConnected;
  });
  if (!FConnected) Line = kPlaceholder;
}
