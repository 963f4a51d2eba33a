#include "start_up.h"

void StartIndicatorApplication() {
  Application->Initialize();
  Application->SetTitle("ИндикаторТВЛ7");
  Application->CreateForm(Form1);
}
