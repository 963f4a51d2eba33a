; indicator-wedge in the installer: a page offering "Type weights into other programs (start
; at logon)" (off by default; on when the entry is there already), /WEDGE for silent
; installs. Chosen, indicator-wedge.exe starts at every user's logon (the machine's Run
; key); the uninstaller removes the entry. A running wedge is asked to quit (as its menu's
; Quit does) before its exe is replaced or removed.
!include LogicLib.nsh
!include nsDialogs.nsh
!include FileFunc.nsh
!include WinMessages.nsh

Var WedgeAtLogon        ; 1: start indicator-wedge at logon
Var WedgeAtLogonBox
Var WedgeDecided

!define WEDGE_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Function WedgeDecide
  ${If} $WedgeDecided == 1
    Return
  ${EndIf}
  StrCpy $WedgeDecided 1
  StrCpy $WedgeAtLogon 0
  ReadRegStr $0 HKLM "${WEDGE_RUN_KEY}" "indicator-wedge"
  ${If} $0 != ""
    StrCpy $WedgeAtLogon 1
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/WEDGE" $2
  ${IfNot} ${Errors}
    StrCpy $WedgeAtLogon 1
  ${EndIf}
FunctionEnd

Function WedgePage
  Call WedgeDecide
  !insertmacro MUI_HEADER_TEXT "Typing weights" "indicator-wedge types the weight into the program in front."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "indicator-wedge types a scale's weight into the window you work in (a spreadsheet, a form) when you press F9, when the weight settles, or with each print. It shows an icon in the notification area."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "Type weights into other programs (start at logon)"
  Pop $WedgeAtLogonBox
  ${NSD_SetState} $WedgeAtLogonBox $WedgeAtLogon
  nsDialogs::Show
FunctionEnd

Function WedgePageLeave
  ${NSD_GetState} $WedgeAtLogonBox $WedgeAtLogon
  ${If} $WedgeAtLogon == ${BST_CHECKED}
    StrCpy $WedgeAtLogon 1
  ${Else}
    StrCpy $WedgeAtLogon 0
  ${EndIf}
FunctionEnd

; Every wedge of this session with its icon, asked to quit; its exe is then free.
!macro WedgeQuit
  StrCpy $1 0
  ${Do}
    FindWindow $0 "indicator-wedge"
    ${If} $0 == 0
    ${OrIf} $1 >= 20
      ${Break}
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    IntOp $1 $1 + 1
    Sleep 100
  ${Loop}
!macroend

!macro WedgeBeforeInstall
  Call WedgeDecide
  !insertmacro WedgeQuit
!macroend

!macro WedgeInstall
  ${If} $WedgeAtLogon == 1
    WriteRegStr HKLM "${WEDGE_RUN_KEY}" "indicator-wedge" '"$INSTDIR\indicator-wedge.exe"'
  ${Else}
    DeleteRegValue HKLM "${WEDGE_RUN_KEY}" "indicator-wedge"
  ${EndIf}
!macroend

!macro WedgeUninstall
  DeleteRegValue HKLM "${WEDGE_RUN_KEY}" "indicator-wedge"
  !insertmacro WedgeQuit
!macroend
