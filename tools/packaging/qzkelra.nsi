; The Windows installer of qzkelra: for the current user only (no
; administrator rights), into %LOCALAPPDATA%\Programs\qzkelra, with an
; uninstaller; bin is added to the user's PATH when asked for (the page's
; check box, or /ADDTOPATH on the command line, as with a silent /S install).
; makensis -DVERSION=14.2.0 -DSTAGE=<folder of the zip> -DLISTS=<folder of
;   files.nsh and unfiles.nsh> -DOUTFILE=<installer.exe> qzkelra.nsi
; A 64-bit installer: the programs are 64-bit, and a wine64 without 32-bit
; support runs it.
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define PRODUCT "qzkelra"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define STATE_KEY "Software\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${STATE_KEY}" "InstallDir"
SetCompressor /SOLID lzma

!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${STAGE}\share\doc\qzkelra\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "qzkelra (libraries, kelra, qzkelud, headers, docs)" SecMain
  SectionIn RO
  !include "${LISTS}\files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${STATE_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "the qzkelra authors"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The user's PATH (HKCU\Environment), extended by bin once; the uninstaller
; takes out only what this installer put in.
Section /o "Add bin to the user's PATH" SecPath
  ReadRegStr $0 HKCU "Environment" "Path"
  ClearErrors
  ${WordFind} ";$0;" ";$INSTDIR\bin;" "E+1{" $1
  ${If} ${Errors}
    ${If} "$0" == ""
      StrCpy $0 "$INSTDIR\bin"
    ${Else}
      StrCpy $0 "$0;$INSTDIR\bin"
    ${EndIf}
    WriteRegExpandStr HKCU "Environment" "Path" "$0"
    WriteRegDWORD HKCU "${STATE_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} "$0" "/ADDTOPATH" $1
  ${IfNot} ${Errors}
    SectionGetFlags ${SecPath} $2
    IntOp $2 $2 | ${SF_SELECTED}
    SectionSetFlags ${SecPath} $2
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ReadRegDWORD $0 HKCU "${STATE_KEY}" "AddedToPath"
  ${If} $0 == 1
    ReadRegStr $1 HKCU "Environment" "Path"
    ; Whole entries only: ";PATH;" with every ";bin;" made ";".
    ${WordReplace} ";$1;" ";$INSTDIR\bin;" ";" "+" $1
    StrCpy $1 $1 "" 1
    StrCpy $1 $1 -1
    ${If} "$1" == ""
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" "$1"
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}
  !include "${LISTS}\unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${STATE_KEY}"
SectionEnd
