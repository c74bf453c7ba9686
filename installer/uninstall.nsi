; The Velaxis helper service's uninstaller, uninstall.exe in the program folder. It is a program of
; its own rather than one NSIS writes inside the setup program: that one copies itself to %TEMP%,
; starts the copy and returns at once, so `uninstall.exe /S && setup.exe /S` raced, and the copy's
; folder stayed in %TEMP%. This one does the work in its own process, and its exit code says how it
; went: 0 removed, 1 not removed (the message and the log say why), 2 cancelled.
; The build passes VERSION, PRODUCT, OUT_FILE and, to sign it as it is written, SIGN_SCRIPT.
;
; Silent: uninstall.exe /S [/LOG=FILE]; the log goes to %TEMP%\velaxis-helper-uninstall.log.

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!addincludedir "${__FILEDIR__}"
!include common.nsh

!ifndef VERSION | PRODUCT | OUT_FILE
  !error "VERSION, PRODUCT and OUT_FILE must be defined"
!endif
!ifdef SIGN_SCRIPT
  !finalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
!endif

Name "${PRODUCT}"
Caption "${PRODUCT}: uninstall"
OutFile "${OUT_FILE}"
ShowInstDetails show
Page instfiles

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "CompanyName" "Velaxis"
VIAddVersionKey /LANG=1033 "ProductName" "Velaxis"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} uninstaller"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright Velaxis"

!macro Fail TEXT
  !insertmacro Log "${TEXT}"
  FileClose $Log
  SetErrorLevel 1
  MessageBox MB_ICONSTOP "${TEXT}$\r$\n$\r$\nThe log: $LogPath" /SD IDOK
  Abort
!macroend

Function .onInit
  SetShellVarContext all
  StrCpy $INSTDIR $EXEDIR
  MessageBox MB_YESNO|MB_ICONQUESTION "Remove ${PRODUCT} from $INSTDIR?" /SD IDYES IDYES +2
  Abort
  !insertmacro OpenLog "velaxis-helper-uninstall.log"
FunctionEnd

Section
  !insertmacro Log "${PRODUCT} ${VERSION}: removing it from $INSTDIR"
  !insertmacro Ctl "$INSTDIR" "uninstall"
  ; 3: there was no service to remove.
  ${If} $0 != 0
  ${AndIf} $0 != 3
    !insertmacro Fail "The service could not be removed: $CtlOutput"
  ${EndIf}
  Delete "$INSTDIR\velaxis-helper.exe"
  Delete "$INSTDIR\velaxis-ctl.exe"
  ${If} ${FileExists} "$INSTDIR\velaxis-helper.exe"
  ${OrIf} ${FileExists} "$INSTDIR\velaxis-ctl.exe"
    !insertmacro Fail "The service was removed, but its program files in $INSTDIR could not be deleted."
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; N.B. This program runs from the folder it empties, and a running program cannot be deleted.
  ; It moves itself out of the way into %TEMP% (the same volume as a rule), so that the folder is
  ; gone when it returns and a setup may follow at once; a command interpreter deletes what it
  ; moved once this process has ended. Windows renames a running program but no folder that holds
  ; one; Wine does the opposite, so the folder is moved when the file cannot be.
  SetOutPath $TEMP
  GetTempFileName $R2
  Delete $R2
  Rename "$EXEPATH" $R2
  ${If} ${FileExists} "$EXEPATH"
    RMDir "$INSTDIR"
    ${If} ${FileExists} "$INSTDIR\*.*"
      Rename "$INSTDIR" $R2
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$EXEPATH"
    ; Left as it is rather than deleted at the next restart: a setup that runs before then would
    ; lose its own uninstall.exe to that deletion. The next setup overwrites it.
    !insertmacro Log "uninstall.exe could not move itself away; it stays in $INSTDIR"
  ${Else}
    ExecShell "open" "$SYSDIR\cmd.exe" '/d /c for /l %i in (1,1,60) do @(rmdir /s /q "$R2" 2>nul & del /f /q "$R2" 2>nul & (if not exist "$R2" exit /b 0) & ping -n 2 127.0.0.1 >nul)' SW_HIDE
    ; Should the interpreter not get to it (Wine's cmd cannot remove the folder), the next
    ; restart does.
    Delete /REBOOTOK "$R2\uninstall.exe"
    RMDir /REBOOTOK "$R2"
    Delete /REBOOTOK "$R2"
  ${EndIf}
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    !insertmacro Log "$INSTDIR stays: it holds files the setup did not put there"
  ${EndIf}
  !insertmacro Log "removed; the logs stay in $APPDATA\Velaxis"
  FileClose $Log
SectionEnd
