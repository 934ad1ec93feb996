; The hub's per-user Windows installer, built by makensis from cmake/windows-installer.cmake.
;
; Defines given by the build:
;   PRODUCT      product name, also the install folder's and the uninstall key's name
;   IDENTIFIER   application identifier: the web view keeps its data in a folder of this name
;   PUBLISHER    shown in Settings' list of programs
;   VERSION      x.y.z;  VERSION_QUAD  x.y.z.w for the version block
;   CLI_EXE      path of tallowby-cli.exe
;   WINDOW_EXE   path of tallowby.exe (left out when the build has no window yet)
;   ICON         the hub's .ico
;   OUTFILE      where the installer goes
;
; Everything is per user: no elevation, files under %LOCALAPPDATA%, the Start-menu
; shortcut and the uninstall entry in the user's own profile and registry hive.

Unicode true
; 64-bit stubs: the installer runs where the hub runs, and under 64-bit-only Wine.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define UNINSTALLER "uninstall.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\${PRODUCT}"
ShowInstDetails show
; Nothing to choose in size: the components page is only the uninstaller's data box.
SpaceTexts none
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!ifdef WINDOW_EXE
  !define MUI_FINISHPAGE_RUN "$INSTDIR\tallowby.exe"
  !define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!endif
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Windows refuses to open a running program's file for writing, so a file of ours that
; can't be opened that way is in use: the user is asked to close the hub before
; anything is replaced or removed, rather than the copy failing half-way. Silent runs
; take Cancel and end with exit status 2, having changed nothing.
!macro IN_USE_CHECK FILE
  ${If} ${FileExists} "$INSTDIR\${FILE}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${FILE}" a
    ${If} ${Errors}
      StrCpy $1 "${FILE}"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend

!macro HUB_CLOSED_CHECK UN
Function ${UN}WaitUntilHubClosed
  retry:
  StrCpy $1 ""
  !insertmacro IN_USE_CHECK tallowby.exe
  !insertmacro IN_USE_CHECK tallowby-cli.exe
  ${If} $1 != ""
    DetailPrint "$INSTDIR\$1 is in use."
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} is running ($1). Close it, then click Retry." \
      /SD IDCANCEL IDRETRY retry
    DetailPrint "Nothing was changed: close ${PRODUCT} and run this again."
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd
!macroend
!insertmacro HUB_CLOSED_CHECK ""
!insertmacro HUB_CLOSED_CHECK "un."

Section "${PRODUCT}"
  SectionIn RO
  Call WaitUntilHubClosed
  SetOutPath "$INSTDIR"
  ; An upgrade writes over the earlier version's files without asking.
  SetOverwrite on
!ifdef WINDOW_EXE
  File "/oname=tallowby.exe" "${WINDOW_EXE}"
!endif
  File "/oname=tallowby-cli.exe" "${CLI_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

!ifdef WINDOW_EXE
  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tallowby.exe" "" "$INSTDIR\tallowby.exe" 0
  !define DISPLAY_ICON "$INSTDIR\tallowby.exe,0"
!else
  !define DISPLAY_ICON "$INSTDIR\${UNINSTALLER},0"
!endif

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "${DISPLAY_ICON}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The uninstaller removes the files the installer wrote, by name, and nothing else: the
; tools' folders beside ours and their databases are the tools' own.
Section "un.${PRODUCT}"
  SectionIn RO
  Call un.WaitUntilHubClosed
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\tallowby.exe"
  Delete "$INSTDIR\tallowby-cli.exe"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only if empty: a file the user put there stays, and so does the folder.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The web view's own data (its cache, storage) stays unless the user asks for it to go.
Section /o "un.Also remove ${PRODUCT}'s web view data"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd
