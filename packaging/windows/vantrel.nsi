; The per-user Windows installer of the shell (built by scripts/package-windows with makensis).
; Installs into %LOCALAPPDATA%\Programs\Vantrel without administrator rights, registers the vantrel
; scheme for the user, adds a Start-menu shortcut and an entry in Apps & features, and writes an
; uninstaller that removes all of it and leaves the user's data folder alone.
;
; The shell's local server comes with it: the payload folder holds Windows Node.js
; (payload\node\node.exe) and the demo server (payload\app), and is marked whole by its
; .vantrel-complete, written last. A Vantrel that runs while its files are replaced or removed is
; asked to quit first, taking its server with it, as "Quit Vantrel and stop agents" does (the helper
; below, through the shell's single-instance window); after an install that closed it, the new one
; is started. An upgrade keeps the user's data folder and the scheme registration.
;
; Defined by the caller:
;   VERSION        the shell's version, e.g. 0.0.173
;   BUILD_BIN      the folder holding vantrel.exe, vantrel-setup-helper.exe and the DLLs below
;   PAYLOAD        the payload folder to install (node\node.exe, app\, .vantrel-complete)
;   ICON           the application icon (.ico)
;   OUTPUT         the installer's path
;   WINDOW_MODULE  defined when the build has the window module (vantrel-window.dll)
;   ENGINE_LOADER  defined when the build has the engine loader (WebView2Loader.dll)

Unicode true
; 64-bit: the shell is a 64-bit program, and the installer needs no 32-bit layer to run.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Vantrel"
!define PUBLISHER "vantrel"
!define PROGRAM "vantrel.exe"
!define UNINSTALLER "uninstall.exe"
!define HELPER "vantrel-setup-helper.exe"
; The helper's answers: nothing ran, a running shell ended, a shell still runs.
!define HELPER_NOTHING_RAN 0
!define HELPER_SHELL_ENDED 10
; The lock under which the shell settles a staged payload update: held while the payload changes.
!define PAYLOAD_SWAP_MUTEX "Local\VantrelPayloadSwap"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define SCHEME_KEY "Software\Classes\vantrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; 1 once the running shell was asked to quit and ended: the new one is started at the end.
Var start_when_done
; The payload lock while it is held.
Var payload_lock

Function .onInit
  SetShellVarContext current
  StrCpy $start_when_done 0
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Asks the Vantrel of this install folder to quit, with its server, and waits until it has. One that
; does not end is the user's to quit: Retry asks again, Cancel stops here and changes nothing.
!macro QUIT_RUNNING_VANTREL prefix
Function ${prefix}QuitRunningVantrel
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${BUILD_BIN}/${HELPER}"
  ask:
  ExecWait '"$PLUGINSDIR\${HELPER}" quit "$INSTDIR"' $0
  ${If} $0 == ${HELPER_SHELL_ENDED}
    StrCpy $start_when_done 1
  ${ElseIf} $0 != ${HELPER_NOTHING_RAN}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} is still running. Quit it from its tray icon (Quit ${PRODUCT} and stop agents), then choose Retry." \
      /SD IDCANCEL IDRETRY ask
    Abort "${PRODUCT} is still running."
  ${EndIf}
FunctionEnd
!macroend
!insertmacro QUIT_RUNNING_VANTREL ""
!insertmacro QUIT_RUNNING_VANTREL "un."

; Takes the payload lock, waiting a little for a shell that is settling an update right now (an
; abandoned lock counts as taken, as the shell counts it).
!macro PAYLOAD_LOCK prefix
Function ${prefix}TakePayloadLock
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${PAYLOAD_SWAP_MUTEX}") p.s'
  Pop $payload_lock
  System::Call 'kernel32::WaitForSingleObject(p $payload_lock, i 30000) i.s'
  Pop $0
  ${If} $0 != 0
  ${AndIf} $0 != 128
    System::Call 'kernel32::CloseHandle(p $payload_lock)'
    Abort "${PRODUCT} is updating itself right now. Run the installer again once it has finished."
  ${EndIf}
FunctionEnd

Function ${prefix}ReleasePayloadLock
  System::Call 'kernel32::ReleaseMutex(p $payload_lock)'
  System::Call 'kernel32::CloseHandle(p $payload_lock)'
FunctionEnd
!macroend
!insertmacro PAYLOAD_LOCK ""
!insertmacro PAYLOAD_LOCK "un."

; Removes the payload and any staged update of it.
!macro REMOVE_PAYLOAD
  RMDir /r "$INSTDIR\payload"
  RMDir /r "$INSTDIR\payload.old"
  RMDir /r "$INSTDIR\payload.broken"
  Delete "$INSTDIR\payload.pending"
!macroend

Section "Install"
  Call QuitRunningVantrel
  SetOutPath "$INSTDIR"
  File "${BUILD_BIN}/${PROGRAM}"
!ifdef WINDOW_MODULE
  File "${BUILD_BIN}/vantrel-window.dll"
!endif
!ifdef ENGINE_LOADER
  File "${BUILD_BIN}/WebView2Loader.dll"
!endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The payload is replaced whole: nothing of an older server stays beside the new one, and an
  ; update staged for the old one is void.
  Call TakePayloadLock
  !insertmacro REMOVE_PAYLOAD
  SetOutPath "$INSTDIR\payload\node"
  File "${PAYLOAD}/node/node.exe"
  SetOutPath "$INSTDIR\payload"
  File /r "${PAYLOAD}/app"
  ; Last: only a payload with its marker counts as whole.
  File "${PAYLOAD}/.vantrel-complete"
  Call ReleasePayloadLock
  SetOutPath "$INSTDIR"

  ; vantrel:// links start the shell with the link as its argument.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${PROGRAM}" "%1"'

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; The user had it open: the new version takes its place.
  ${If} $start_when_done == 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
SectionEnd

; Removes the program, its payload, its links and its keys, once a running Vantrel has quit with
; its server. The data folder (%APPDATA%\Vantrel, or wherever the user moved it) and the hint file
; in the profile are the user's and stay.
Section "Uninstall"
  Call un.QuitRunningVantrel
  ; A program that has just ended may hold its files for a moment longer: try again for up to
  ; ten seconds before leaving anything behind.
  StrCpy $R1 0
  remove_files:
  Call un.TakePayloadLock
  !insertmacro REMOVE_PAYLOAD
  Call un.ReleasePayloadLock
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\vantrel-window.dll"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: anything else in it was not put there by this installer.
  RMDir "$INSTDIR"
  IfFileExists "$INSTDIR\*.*" 0 files_removed
  IntOp $R1 $R1 + 1
  IntCmp $R1 20 files_removed
  Sleep 500
  Goto remove_files
  files_removed:

  Delete "${SHORTCUT}"
  ; The web engine's profile under $LOCALAPPDATA\com.vantrel.desktop (cookies, site storage) is
  ; the user's, like the data folder: a reinstall finds the user still signed in.

  ; The scheme only while it still starts this installation.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${PROGRAM}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
