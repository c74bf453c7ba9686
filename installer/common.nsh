; What the setup program and the uninstaller share: the product's names, the setup log and the
; way both run velaxis-ctl.

!define SERVICE "VelaxisHelperService"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${SERVICE}"

Var Log       ; the log file's handle
Var LogPath
Var CtlOutput ; what the latest velaxis-ctl printed, its line ends removed

; One line to the details view and to the log.
!macro Log TEXT
  DetailPrint "${TEXT}"
  FileWrite $Log "${TEXT}$\r$\n"
!macroend

; Opens the log: /LOG=FILE on the command line, or DEFAULT (in %TEMP%).
!macro OpenLog DEFAULT
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/LOG=" $LogPath
  ${If} ${Errors}
  ${OrIf} $LogPath == ""
    StrCpy $LogPath "$TEMP\${DEFAULT}"
  ${EndIf}
  FileOpen $Log $LogPath w
!macroend

; Runs velaxis-ctl from DIR with ARGS: its exit code in $0, its output in $CtlOutput, both logged.
; Its output carries its own sentence ("velaxis-ctl: ..."), which the messages show.
!macro Ctl DIR ARGS
  StrCpy $R3 `${ARGS}`
  nsExec::ExecToStack '"${DIR}\velaxis-ctl.exe" $R3'
  Pop $0
  Pop $CtlOutput
  ; Line ends off the end, CR LF inside to blanks: the text goes on one line of the log.
  ${Do}
    StrCpy $R1 $CtlOutput 1 -1
    ${If} $R1 == "$\n"
    ${OrIf} $R1 == "$\r"
      StrCpy $CtlOutput $CtlOutput -1
    ${Else}
      ${ExitDo}
    ${EndIf}
  ${Loop}
  !insertmacro Log "velaxis-ctl $R3 -> exit $0: $CtlOutput"
!macroend
