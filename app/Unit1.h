#pragma once
// The indicator window: the user picks a port and a speed and connects; every line the
// weighing indicator sends then shows in large type until the user disconnects or the
// device fails.

#include <memory>
#include <string>

#include "com_port.h"
#include "forms.h"

class TForm1 : public TForm {
 public:
  TForm1();

  TComboBox* ComboSpeed;
  TComboBox* ComboPort;
  TGroupBox* GroupBox1;
  TLabel* Label1;
  TLabel* Label2;
  TButton* btnConnect;
  TLabel* lblWeight;

  void FormCreate(TObject* Sender);
  void btnConnectClick(TObject* Sender);

 private:
  // Reads one line from FPort, yielding to the message queue after each character.
  void ReadLine(std::string& Line);

  bool FConnected = false;
  // The port of the current or latest connection. Shared with the click handler that runs
  // its read loop, so a nested connect that replaces it never frees it under that loop.
  std::shared_ptr<ComPort> FPort;
};

// Every control of the window with its coordinates, fonts, texts, items and tab order.
const TFormLayout& Form1Layout();

extern TForm1* Form1;
