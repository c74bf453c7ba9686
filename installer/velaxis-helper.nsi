; The Velaxis helper service's setup program, built on Linux with makensis (cmake target
; `installer`, or `installer-demo` for the test flavour). The build passes:
;   VERSION     the product version, major.minor.patch (the executables' VERSIONINFO)
;   BIN_DIR     the folder holding velaxis-helper.exe and velaxis-ctl.exe
;   OUT_FILE    the setup program to write
;   DEMO        defined for the test flavour: a service that runs only the test core
;   SIGN_SCRIPT scripts/sign.sh, to sign the uninstaller and the setup program as they are written
;               (the key in the environment, see that script)
;
; Silent use: setup.exe /S installs; "%ProgramFiles%\Velaxis Helper\uninstall.exe" /S removes.
; The service is registered by velaxis-ctl (the same code as `velaxis-ctl install`), which sets
; what NSIS cannot: the description, the failure actions and their non-crash flag.

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh

!ifndef VERSION | BIN_DIR | OUT_FILE
  !error "VERSION, BIN_DIR and OUT_FILE must be defined (/DVERSION=... /DBIN_DIR=... /DOUT_FILE=...)"
!endif

!define SERVICE "VelaxisHelperService"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${SERVICE}"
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
  ; The uninstaller is written inside the setup program, so it is signed here or never.
  !uninstfinalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
  !finalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Velaxis Helper"
ShowInstDetails show
ShowUninstDetails show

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
UninstPage uninstConfirm
UninstPage instfiles

; Stops setup with a message (on the console log in silent mode) and a non-zero exit code.
!macro Fail TEXT
  DetailPrint "${TEXT}"
  SetErrorLevel 1
  MessageBox MB_ICONSTOP "${TEXT}" /SD IDOK
  Abort
!macroend

Section "Velaxis helper service"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; An earlier installation: its service must stop and go before its executable is replaced.
  ${If} ${FileExists} "$INSTDIR\velaxis-ctl.exe"
    ExecWait '"$INSTDIR\velaxis-ctl.exe" uninstall' $0
  ${EndIf}
  File "${BIN_DIR}\velaxis-helper.exe"
  File "${BIN_DIR}\velaxis-ctl.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ExecWait '"$INSTDIR\velaxis-ctl.exe" install "$INSTDIR\velaxis-helper.exe" --data-dir "$APPDATA\Velaxis" --data-acl "${DATA_SDDL}"' $0
  ${If} $0 != 0
    !insertmacro Fail "The service could not be registered (velaxis-ctl install exited with $0)."
  ${EndIf}
  ExecWait '"$INSTDIR\velaxis-ctl.exe" start' $0
  ${If} $0 != 0
    !insertmacro Fail "The service was registered but did not start (velaxis-ctl start exited with $0); velaxis-ctl status says why."
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velaxis"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes the service and the program files. The folder under ProgramData stays: it holds the logs.
Section "Uninstall"
  SetShellVarContext all
  ExecWait '"$INSTDIR\velaxis-ctl.exe" uninstall' $0
  ; 3: there was no service to remove.
  ${If} $0 != 0
  ${AndIf} $0 != 3
    !insertmacro Fail "The service could not be removed (velaxis-ctl uninstall exited with $0)."
  ${EndIf}
  Delete "$INSTDIR\velaxis-helper.exe"
  Delete "$INSTDIR\velaxis-ctl.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
