#include "Unit1.h"

namespace {

const TFontSpec kFormFont{.Name = "MS Sans Serif", .Height = -11};
const TFontSpec kWeightFont{.Name = "MS Sans Serif", .Height = -24};

TFormLayout MakeForm1Layout() {
  return TFormLayout{
      .Name = "Form1",
      .Caption = "Индикатор ТВЛ 7",
      .Left = 247,
      .Top = 537,
      .ClientWidth = 431,
      .ClientHeight = 111,
      .BorderStyle = TFormBorderStyle::ToolWindow,
      .SystemMenu = true,
      .Minimize = true,
      .Font = kFormFont,
      .PixelsPerInch = 96,
      .TextHeight = 13,
      .OnCreate = "FormCreate",
      .Controls =
          {
              {.Name = "lblWeight",
               .Kind = TControlKind::Label,
               .Left = 208,
               .Top = 16,
               .Width = 150,
               .Height = 29,
               .Text = "WN000.000kg",
               .HasFont = true,
               .Font = kWeightFont,
               .Alignment = TAlignment::Center,
               .AutoSize = true,
               // The label shows what the indicator sent, '&' included.
               .ShowAccelChar = false},
              {.Name = "GroupBox1",
               .Kind = TControlKind::GroupBox,
               .Left = 8,
               .Top = 8,
               .Width = 145,
               .Height = 89,
               .Text = "Настройки Подключения",
               .TabOrder = 2},
              {.Name = "Label1",
               .Kind = TControlKind::Label,
               .Parent = "GroupBox1",
               .Left = 8,
               .Top = 56,
               .Width = 48,
               .Height = 13,
               .Text = "Скорость"},
              {.Name = "Label2",
               .Kind = TControlKind::Label,
               .Parent = "GroupBox1",
               .Left = 32,
               .Top = 24,
               .Width = 25,
               .Height = 13,
               .Text = "Порт"},
              {.Name = "ComboSpeed",
               .Kind = TControlKind::ComboBox,
               .Left = 72,
               .Top = 64,
               .Width = 73,
               .Height = 21,
               .Text = "9600",
               .TabOrder = 0,
               .Items = {"110", "300", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                         "56000", "57600", "115200", "256000"},
               .ItemIndex = 5,
               .ItemHeight = 13},
              {.Name = "ComboPort",
               .Kind = TControlKind::ComboBox,
               .Left = 72,
               .Top = 32,
               .Width = 73,
               .Height = 21,
               .Text = "1",
               .TabOrder = 1,
               .Items = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14",
                         "15", "16"},
               .ItemIndex = 0,
               .ItemHeight = 13},
              {.Name = "btnConnect",
               .Kind = TControlKind::Button,
               .Left = 232,
               .Top = 72,
               .Width = 91,
               .Height = 25,
               .Text = "Подключиться",
               .TabOrder = 3,
               .OnClick = "btnConnectClick"},
          },
  };
}

}  // namespace

const TFormLayout& Form1Layout() {
  static const TFormLayout Layout = MakeForm1Layout();
  return Layout;
}
