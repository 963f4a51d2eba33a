; The hub's service in the installer: a page offering it (off by default; on when it is already
; installed), /SERVICE for silent installs, the example configuration in
; %ProgramData%\Indicator written only when none is there, and an uninstaller that removes the
; service and keeps that folder unless asked (a question, default keep; /PURGE when silent).
!include LogicLib.nsh
!include nsDialogs.nsh
!include FileFunc.nsh

Var HubService          ; 1: run the hub as a service
Var HubServiceBox
Var HubServiceWasRunning
Var HubServiceDecided

!define HUB_SERVICE_KEY "SYSTEM\CurrentControlSet\Services\indicator-hub"

; Once, before the page or (silent) the install: on when already a service or /SERVICE given.
Function HubServiceDecide
  ${If} $HubServiceDecided == 1
    Return
  ${EndIf}
  StrCpy $HubServiceDecided 1
  StrCpy $HubService 0
  ReadRegStr $0 HKLM "${HUB_SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    StrCpy $HubService 1
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/SERVICE" $2
  ${IfNot} ${Errors}
    StrCpy $HubService 1
  ${EndIf}
FunctionEnd

Function HubServicePage
  SetShellVarContext all  ; $APPDATA is then ProgramData, as in the label
  Call HubServiceDecide
  !insertmacro MUI_HEADER_TEXT "The hub" "How indicator-hub runs on this machine."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "The hub can run as a Windows service: it starts with the machine and reads the scales named in $APPDATA\Indicator\hub.toml (an example is written there)."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "Run the hub as a Windows service"
  Pop $HubServiceBox
  ${NSD_SetState} $HubServiceBox $HubService
  nsDialogs::Show
FunctionEnd

Function HubServicePageLeave
  ${NSD_GetState} $HubServiceBox $HubService
  ${If} $HubService == ${BST_CHECKED}
    StrCpy $HubService 1
  ${Else}
    StrCpy $HubService 0
  ${EndIf}
FunctionEnd

; Before the files are copied: a running service holds indicator-hub.exe open.
!macro HubServiceBeforeInstall
  SetShellVarContext all
  Call HubServiceDecide
  StrCpy $HubServiceWasRunning 0
  ${If} ${FileExists} "$INSTDIR\indicator-hub.exe"
    nsExec::Exec '"$INSTDIR\indicator-hub.exe" service status'
    Pop $0
    ${If} $0 == 0
      StrCpy $HubServiceWasRunning 1
      nsExec::ExecToLog '"$INSTDIR\indicator-hub.exe" service stop'
      Pop $0
    ${EndIf}
  ${EndIf}
!macroend

!macro HubServiceInstall
  SetShellVarContext all
  CreateDirectory "$APPDATA\Indicator"
  ${IfNot} ${FileExists} "$APPDATA\Indicator\hub.toml"
    File "/oname=$APPDATA\Indicator\hub.toml" "${HUB_EXAMPLE_CONFIG}"
  ${EndIf}
  ${If} $HubService == 1
    nsExec::ExecToLog '"$INSTDIR\indicator-hub.exe" service install'
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The hub's service could not be set up (exit code $0): see the details." /SD IDOK
    ${ElseIf} $HubServiceWasRunning == 1
      nsExec::ExecToLog '"$INSTDIR\indicator-hub.exe" service start'
      Pop $0
    ${EndIf}
  ${EndIf}
!macroend

!macro HubServiceUninstall
  SetShellVarContext all
  ReadRegStr $0 HKLM "${HUB_SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    nsExec::ExecToLog '"$INSTDIR\indicator-hub.exe" service uninstall'
    Pop $0
  ${EndIf}
  ${un.GetParameters} $1
  ClearErrors
  ${un.GetOptions} $1 "/PURGE" $2
  ${IfNot} ${Errors}
    RMDir /r "$APPDATA\Indicator"
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION "Remove the hub's configuration, readings and logs in $APPDATA\Indicator too?" IDNO +2
      RMDir /r "$APPDATA\Indicator"
  ${EndIf}
!macroend

