; Setup of Varto Firewall: a per-machine install into Program Files, and the uninstaller
; that honours the PIN and leaves the firewall as Windows has it by default.
;
; Built by scripts/build-installer, which passes:
;   VERSION       the program's version text (for example 2.4.0-Enterprise)
;   VERSION_QUAD  the same as four numbers, for the file's version resource
;   STAGE_DIR     the stripped executables and the "assets" folder
;   OUT_FILE      where VartoFirewall_Setup.exe is written
;
; Options besides NSIS's own /S: /SILENT and /VERYSILENT run silently (what the
; program's update hand-over passes for a silent update), /RESTARTAPPLICATIONS starts
; the program again once the files are in place. A running program is always asked to
; end first, so /CLOSEAPPLICATIONS and /SP- are accepted and change nothing.

Unicode true
Target amd64-unicode

!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifndef VERSION | VERSION_QUAD | STAGE_DIR | OUT_FILE
  !error "build with scripts/build-installer"
!endif

!define PRODUCT "Varto Firewall"
!define PUBLISHER "Varto Firewall"
!define MAIN_EXE "VartoFirewall.exe"
!define WATCHDOG_EXE "VartoFirewallWatchdog.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VartoFirewall"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "VartoFirewall"
!define DATA_FOLDER_NAME "VartoFirewall"
; The install folder's access: owner Administrators; full control for SYSTEM and
; Administrators, read and run (0x1200a9) for Users, passed on to everything inside;
; nothing inherited from above. The elevated program starts its watchdog and reads its
; assets from here, so no ordinary program may change them.
!define INSTALL_FOLDER_ACCESS "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
!define SE_FILE_OBJECT 1
; OWNER_ and DACL_SECURITY_INFORMATION, PROTECTED_DACL_SECURITY_INFORMATION
!define INSTALL_FOLDER_ACCESS_PARTS 0x80000005

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "VartoFirewall_Setup.exe"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${STAGE_DIR}/assets/app_icon.ico"
!define MUI_UNICON "${STAGE_DIR}/assets/app_icon.ico"
!define MUI_ABORTWARNING

Var StartupCheckbox
Var StartWithWindows   ; 1 or 0
Var Upgrade            ; 1 when an installed version was found
Var RestartAfter       ; 1 with /RESTARTAPPLICATIONS

!insertmacro MUI_PAGE_WELCOME
Page custom StartupPage StartupPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Gives the install folder INSTALL_FOLDER_ACCESS, applied to what is already inside
; too, so a folder chosen with /D= that ordinary users could write is theirs no longer.
; Stops setup, before any program file was written, when that cannot be done.
Function ProtectInstallFolder
  StrCpy $1 0
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${INSTALL_FOLDER_ACCESS}", i 1, *p .r1, p 0) i .r0'
  ${If} $0 == 0
    StrCpy $2 -1
  ${Else}
    System::Call 'advapi32::GetSecurityDescriptorOwner(p r1, *p .r3, *i .r5) i .r0'
    System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r5, *p .r4, *i .r5) i .r0'
    System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i ${SE_FILE_OBJECT}, i ${INSTALL_FOLDER_ACCESS_PARTS}, p r3, p 0, p r4, p 0) i .r2'
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
  ${If} $2 != 0
    MessageBox MB_OK|MB_ICONSTOP "Setup cannot restrict changes to $INSTDIR to administrators (error $2).$\r$\n$\r$\nChoose another folder." /SD IDOK
    Abort "$INSTDIR could not be protected; no program file was written."
  ${EndIf}
FunctionEnd

; Asks the running program and its watchdog to end in order (the program's own PIN gate
; decides) and waits. Stops setup, before anything was touched, when they do not end.
!macro END_RUNNING_PROGRAM
  ${If} ${FileExists} "$INSTDIR\${WATCHDOG_EXE}"
    DetailPrint "Asking ${PRODUCT} to end..."
    ClearErrors
    ExecWait '"$INSTDIR\${WATCHDOG_EXE}" --end-program' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running and did not end when asked.$\r$\n$\r$\nEnd it from its tray icon (Exit), then run this again. Nothing was changed." /SD IDOK
      Abort "${PRODUCT} is still running; nothing was changed."
    ${EndIf}
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/VERYSILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  StrCpy $RestartAfter 0
  ClearErrors
  ${GetOptions} $R0 "/RESTARTAPPLICATIONS" $R1
  ${IfNot} ${Errors}
    StrCpy $RestartAfter 1
  ${EndIf}

  ; An upgrade keeps the answer given before: the Run value as it stands now (the
  ; program's own start-up toggle may have changed it since).
  StrCpy $Upgrade 0
  StrCpy $StartWithWindows 1
  ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "UninstallString"
  ${If} $R2 != ""
    StrCpy $Upgrade 1
    ReadRegStr $R3 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $R3 == ""
      StrCpy $StartWithWindows 0
    ${EndIf}
  ${EndIf}
FunctionEnd

Function StartupPage
  ${If} $Upgrade == 1
    Abort  ; answered at the first install
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Start with Windows" "Choose whether ${PRODUCT} starts when you sign in."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "${PRODUCT} protects this computer only while it runs. When it starts with Windows, it starts hidden behind its icon in the notification area."
  Pop $0
  ${NSD_CreateCheckbox} 0 32u 100% 12u "&Start ${PRODUCT} with Windows"
  Pop $StartupCheckbox
  ${If} $StartWithWindows == 1
    ${NSD_Check} $StartupCheckbox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function StartupPageLeave
  ${NSD_GetState} $StartupCheckbox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $StartWithWindows 1
  ${Else}
    StrCpy $StartWithWindows 0
  ${EndIf}
FunctionEnd

Section "Install"
  !insertmacro END_RUNNING_PROGRAM

  SetOutPath "$INSTDIR"
  Call ProtectInstallFolder
  File "${STAGE_DIR}/${MAIN_EXE}"
  File "${STAGE_DIR}/${WATCHDOG_EXE}"
  RMDir /r "$INSTDIR\assets"
  SetOutPath "$INSTDIR\assets"
  File "${STAGE_DIR}/assets/*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\${MAIN_EXE}" "" "$INSTDIR\${MAIN_EXE}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${MAIN_EXE},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The same command line the program itself writes for its start-up entry.
  ${If} $StartWithWindows == 1
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${MAIN_EXE}" --startup'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}

  ${If} $RestartAfter == 1
    Exec '"$INSTDIR\${MAIN_EXE}"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The user's data folder goes through the watchdog program, which finds it the way the
; program does and deletes it through handles: the folder opened once without following
; a link and held so it cannot be swapped, everything in it opened relative to it. A
; link planted in or for the folder never leads the elevated delete elsewhere.
Function un.RemoveDataFolder
  ${If} ${FileExists} "$INSTDIR\${WATCHDOG_EXE}"
    ClearErrors
    ExecWait '"$INSTDIR\${WATCHDOG_EXE}" --remove-data-folder' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      DetailPrint "Some settings were not removed (see varto.log in the settings folder)."
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The PIN first: without it nothing at all is removed.
  ${If} ${FileExists} "$INSTDIR\${MAIN_EXE}"
    ClearErrors
    ExecWait '"$INSTDIR\${MAIN_EXE}" --prompt-uninstall-pin' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The PIN was not confirmed. ${PRODUCT} was not removed." /SD IDOK
      Abort "The PIN was not confirmed; nothing was removed."
    ${EndIf}
  ${EndIf}

  ; The program writes its clean-exit flag on the way out, so its watchdog restores
  ; and does not start it again.
  !insertmacro END_RUNNING_PROGRAM

  ; The watchdog's own restore: Windows' default policy, and no rule of ours left.
  ${If} ${FileExists} "$INSTDIR\${WATCHDOG_EXE}"
    DetailPrint "Restoring the Windows firewall defaults..."
    ExecWait '"$INSTDIR\${WATCHDOG_EXE}" --restore-defaults'
  ${EndIf}

  ; Asked before the program files go: the watchdog program removes the settings.
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON1 "Keep your ${PRODUCT} settings and decisions?$\r$\n$\r$\nKeep them to find everything as it was when you install ${PRODUCT} again." /SD IDYES IDYES keep_settings
  Call un.RemoveDataFolder
  keep_settings:

  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "$INSTDIR\${MAIN_EXE}"
  Delete "$INSTDIR\${WATCHDOG_EXE}"
  RMDir /r "$INSTDIR\assets"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
