; The Velaxis helper service's setup program, built on Linux with makensis (cmake target
; `installer`, or `installer-demo` for the test flavour). The build passes:
;   VERSION     the product version, major.minor.patch (the executables' VERSIONINFO)
;   BIN_DIR     the folder holding velaxis-helper.exe, velaxis-ctl.exe and uninstall.exe (built
;               from uninstall.nsi)
;   OUT_FILE    the setup program to write
;   DEMO        defined for the test flavour: a service that runs only the test core
;   SIGN_SCRIPT scripts/sign.sh, to sign the uninstaller and the setup program as they are written
;               (the key in the environment, see that script)
;
; Silent use: setup.exe /S installs; "%ProgramFiles%\Velaxis Helper\uninstall.exe" /S removes.
; /LOG=FILE puts the setup log elsewhere than %TEMP%\velaxis-helper-setup.log; /DOWNGRADE allows
; installing an older version over a newer one. /ENDCORES ends, on an upgrade, the cores that the
; stopped service leaves running (orphans no run of the service holds); without it a silent
; upgrade leaves them running, and an interactive one asks. Exit codes: 0 installed, 1 failed (the message
; and the log say what was undone), 2 cancelled, 3 a newer version is installed.
; The service is registered by velaxis-ctl (the same code as `velaxis-ctl install`), which sets
; what NSIS cannot: the description, the failure actions and their non-crash flag.

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!addincludedir "${__FILEDIR__}"
!include common.nsh

!ifndef VERSION | BIN_DIR | OUT_FILE
  !error "VERSION, BIN_DIR and OUT_FILE must be defined (/DVERSION=... /DBIN_DIR=... /DOUT_FILE=...)"
!endif

!ifdef DEMO
  !define PRODUCT "Velaxis Helper Service (demo: runs only the test core, never ship it)"
!else
  !define PRODUCT "Velaxis Helper Service"
!endif

; The access list of the product's folder under ProgramData (C:\ProgramData\Velaxis):
;   O:BA                  owned by Administrators, also when a user made the folder first: an
;                         elevated installer may name that owner without any privilege, and it is
;                         the owner Windows gives what elevated administrators create
;   P                     protected: nothing is inherited from ProgramData
;   (A;OICI;FA;;;SY)      LocalSystem (the service): full control, inherited everywhere
;   (A;OICI;FA;;;BA)      Administrators: full control, inherited everywhere
;   (A;OICI;0x1200a9;;;BU) Users: read, list and traverse, inherited everywhere (no write, no delete)
;   (A;CINP;0x6;;;BU)     Users: create files and folders, in this folder and its direct subfolders
;                         (sessions) only, never on files: proxy_owner.json, sessions\<SID>
;   (A;OICIIO;FA;;;CO)    whoever creates a file or folder gets full control of it: the GUI owns its
;                         marker and its sessions\<SID>\app_alive.lock; the service owns its logs
; Users get neither DELETE nor FILE_DELETE_CHILD nor WRITE_DAC/WRITE_OWNER on the folder, so they
; cannot delete, rename or replace it, nor the service's helper.log, helper.log.1, helper.log.2.
!define DATA_SDDL "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CINP;0x6;;;BU)(A;OICIIO;FA;;;CO)"

!ifdef SIGN_SCRIPT
  !finalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Velaxis Helper"
ShowInstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "CompanyName" "Velaxis"
VIAddVersionKey /LANG=1033 "ProductName" "Velaxis"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright Velaxis"

Page directory
Page instfiles

Var Upgrade  ; 1 when an earlier installation is there

; Stops setup with a message (the log's place with it) and a non-zero exit code.
!macro Fail TEXT
  !insertmacro Log "${TEXT}"
  FileClose $Log
  SetErrorLevel 1
  MessageBox MB_ICONSTOP "${TEXT}$\r$\n$\r$\nThe setup log: $LogPath" /SD IDOK
  Abort
!macroend

Function .onInit
  SetShellVarContext all
  !insertmacro OpenLog "velaxis-helper-setup.log"
  ${GetParameters} $R0
  ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  !insertmacro Log "${PRODUCT} ${VERSION} setup; installed now: $R1; parameters: $R0"
  ${If} $R1 != ""
    ${VersionCompare} "${VERSION}" $R1 $R2
    ClearErrors
    ${GetOptions} $R0 "/DOWNGRADE" $R3
    ${If} $R2 == 2
    ${AndIf} ${Errors}
      !insertmacro Log "refused: version $R1 is installed, newer than ${VERSION}; /DOWNGRADE allows it"
      FileClose $Log
      SetErrorLevel 3
      MessageBox MB_ICONSTOP "Version $R1 is installed, which is newer than ${VERSION}. Run the setup with /DOWNGRADE to install the older version anyway." /SD IDOK
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

; A fresh install that failed is taken back whole, so that nothing is left registered to start
; with Windows: the registration, the program files, the uninstall entry. The product folder under
; ProgramData stays, as the uninstaller leaves it.
Function RollBack
  !insertmacro Log "taking the installation back"
  !insertmacro Ctl "$INSTDIR" "uninstall"
  Delete "$INSTDIR\velaxis-helper.exe"
  Delete "$INSTDIR\velaxis-ctl.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; N.B. Not from inside: the current folder cannot be removed.
  SetOutPath $TEMP
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
FunctionEnd

; The cores the stopped service leaves running are orphans once it is replaced: no run of the
; service holds them, and only an administrator can end them. The installed velaxis-ctl judges
; them, with the digest of the build that started them. An earlier velaxis-ctl without the
; command (exit code 2) has nothing to offer; a core that cannot be ended does not fail the setup.
Function EndOrphanCores
  !insertmacro Ctl "$INSTDIR" "core --orphans"
  ${If} $0 != 0
    Return
  ${EndIf}
  StrCpy $R1 $CtlOutput 19
  ${If} $R1 == "no orphan core runs"
    Return
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ENDCORES" $R2
  ${If} ${Errors}
    ${If} ${Silent}
      !insertmacro Log "orphan cores left running (/ENDCORES ends them)"
      Return
    ${EndIf}
    MessageBox MB_YESNO|MB_ICONQUESTION "$CtlOutput$\r$\n$\r$\nEnd them now? A GUI that still uses one loses its connection until it starts a core again." IDYES end_them
    !insertmacro Log "orphan cores left running, as chosen"
    Return
  ${EndIf}
  end_them:
  !insertmacro Ctl "$INSTDIR" "core stop --orphans"
  ${If} $0 != 0
    !insertmacro Log "not every orphan core could be ended; velaxis-ctl core lists them"
  ${EndIf}
FunctionEnd

Section "Velaxis helper service"
  SetOutPath "$INSTDIR"
  StrCpy $Upgrade 0
  ; An earlier installation: its service stops before its executable is replaced, and its
  ; registration is then updated in place, keeping what an administrator set.
  ${If} ${FileExists} "$INSTDIR\velaxis-ctl.exe"
    StrCpy $Upgrade 1
    !insertmacro Ctl "$INSTDIR" "stop"
    ${If} $0 != 0
    ${AndIf} $0 != 3
      !insertmacro Fail "The running service could not be stopped, so nothing was changed: $CtlOutput"
    ${EndIf}
    Call EndOrphanCores
  ${EndIf}
  ClearErrors
  File "${BIN_DIR}\velaxis-helper.exe"
  File "${BIN_DIR}\velaxis-ctl.exe"
  File "${BIN_DIR}\uninstall.exe"
  ${If} ${Errors}
    ${If} $Upgrade == 0
      Call RollBack
    ${EndIf}
    !insertmacro Fail "The program files could not be written to $INSTDIR."
  ${EndIf}
  ; N.B. The uninstall entry comes before the service: whatever happens next, the product can be
  ; removed the usual way.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velaxis"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro Log "files and uninstall entry in place (upgrade: $Upgrade)"

  !insertmacro Ctl "$INSTDIR" 'install "$INSTDIR\velaxis-helper.exe" --data-dir "$APPDATA\Velaxis" --data-acl "${DATA_SDDL}"'
  ${If} $0 != 0
    ${If} $Upgrade == 0
      Call RollBack
      !insertmacro Fail "The service could not be registered, and the setup took back what it had done: $CtlOutput"
    ${EndIf}
    !insertmacro Fail "The service's registration could not be updated: $CtlOutput"
  ${EndIf}
  !insertmacro Ctl "$INSTDIR" "start"
  ${If} $0 != 0
    ${If} $Upgrade == 0
      Call RollBack
      !insertmacro Fail "The service did not start, and the setup took back what it had done: $CtlOutput"
    ${EndIf}
    !insertmacro Fail "The service was upgraded but did not start (it keeps its settings and starts with Windows as before): $CtlOutput"
  ${EndIf}
  !insertmacro Log "installed and running"
  FileClose $Log
SectionEnd
