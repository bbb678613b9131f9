; The Windows installer of QEL-server, made on Linux by scripts/windows-installer with
; makensis. The stage folder (STAGE) holds everything that goes beside the programs.
; Silent:  setup.exe /S [/D=C:\Path with spaces]   (/D last and unquoted, as NSIS wants)
; A 64-bit setup program: wine64 runs no 32-bit one, and the programs are 64-bit anyway.
Target amd64-unicode
!include x64.nsh
!include LogicLib.nsh

!ifndef VERSION
  !define VERSION 1.0
!endif
!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QEL-server"

Name "QEL-server ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\QEL-server"
InstallDirRegKey HKLM "${KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestSupportedOS all

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "QEL-server needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Section "QEL-server"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  ; The operator's station list stays as it is on an update.
  SetOverwrite off
  File "${HOSTAB}"
  SetOverwrite on
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\QEL-server"
  CreateShortcut "$SMPROGRAMS\QEL-server\QEL-server.lnk" "$INSTDIR\qel-server.exe"
  WriteRegStr HKLM "${KEY}" "DisplayName" "QEL-server"
  WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
SectionEnd

; What the installer put there goes; what the server wrote beside itself (svreport.txt,
; ddport.sbp, the spool, hostab.txt) stays.
Section "Uninstall"
  SetRegView 64
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\QEL-server\QEL-server.lnk"
  RMDir "$SMPROGRAMS\QEL-server"
  DeleteRegKey HKLM "${KEY}"
SectionEnd
