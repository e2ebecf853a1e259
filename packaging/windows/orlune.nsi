; SPDX-License-Identifier: MIT
; The orlune installer for Windows: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\orlune. Built by packaging/windows/make-installers, which defines:
;   VERSION   X.Y.Z
;   PAYLOAD   the folder holding orlune.exe, LICENSE, WebView2Loader.dll when the build made
;             one, and THIRD-PARTY-NOTICES.txt when NOTICES is defined
;   ICON      the program icon (.ico)
;   OUTFILE   the installer to write
;   PRODUCT, PUBLISHER   the product name and publisher (ORLUNE_PRODUCT_NAME, ORLUNE_PUBLISHER of
;             the top CMakeLists.txt), shown in the version resources and the Uninstall entry
;   SIGN      (optional) the Authenticode signing command, packaging/windows/authenticode-sign:
;             the uninstaller is signed as it is written, before it is packed, the installer
;             once it is written
;   IDENTIFIER the build's application identifier: its data folders are
;             %LOCALAPPDATA%\IDENTIFIER and %APPDATA%\IDENTIFIER
;
; Switches (any order, before /ARGS):
;   /S        silent: no window at all; failures go to the log and the exit status
;   /P        passive: the progress page only, no questions; it closes itself
;   /R        start orlune when done
;   /UPDATE   an update over an existing install: the same folder, the files replaced, the
;             user's data and existing shortcuts left as they are
;   /ARGS ... everything after it is the command line orlune is started with (/R)
;   /D=PATH   install folder (NSIS's own; must come last, so not together with /ARGS)
; The uninstaller keeps the user's data (the two folders above) unless asked: the checkbox on
; its page, or /REMOVEDATA when silent (uninstall.exe /S /REMOVEDATA).
; The log is %TEMP%\orlune-install.log (appended to). Exit status: 0 done, 1 cancelled,
; 2 a failure (the WebView2 Runtime missing, orlune still running, a file not writable).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include FileFunc.nsh
!include LogicLib.nsh
!include nsDialogs.nsh
!include WinMessages.nsh

!ifndef IDENTIFIER
    !error "IDENTIFIER (the application identifier) must be defined"
!endif

!define ENDSESSION_CLOSEAPP 0x00000001

!ifndef PRODUCT
    !error "PRODUCT is not defined (packaging/windows/make-installers defines it)"
!endif
!ifndef PUBLISHER
    !error "PUBLISHER is not defined (packaging/windows/make-installers defines it)"
!endif
!ifdef SIGN
    !uninstfinalize '"${SIGN}" "%1"' = 0
    !finalize '"${SIGN}" "%1"' = 0
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\orlune"
; The WebView2 Runtime's client id, as Microsoft documents it for the Evergreen runtime.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define LOG_NAME "orlune-install.log"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"
InstallDir "$LOCALAPPDATA\Programs\orlune"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT License"
VIAddVersionKey /LANG=1033 "Comments" "Installs and uninstalls ${PRODUCT} ${VERSION}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "orlune_${VERSION}_x64-setup.exe"

Var Passive
Var Relaunch
Var Update
Var LaunchArgs
Var RemoveData
Var DataCheckbox

Page license SkipWhenQuick
Page directory SkipWhenQuick
Page instfiles
UninstPage custom un.DataPage un.DataPageLeave
UninstPage instfiles

LicenseData "${PAYLOAD}\LICENSE"

; Log MESSAGE: one line in %TEMP%\orlune-install.log, and in the details view.
!macro Log message
    Push `${message}`
    Call LogLine
!macroend
!macro UnLog message
    Push `${message}`
    Call un.LogLine
!macroend

!macro LOG_LINE_FUNCTION prefix
Function ${prefix}LogLine
    Exch $0
    Push $1
    Push $2
    DetailPrint "$0"
    ClearErrors
    FileOpen $1 "$TEMP\${LOG_NAME}" a
    ${IfNot} ${Errors}
        FileSeek $1 0 END $2
        ${If} $2 == 0
            FileWriteUTF16LE /BOM $1 ""
        ${EndIf}
        FileWriteUTF16LE $1 "$0$\r$\n"
        FileClose $1
    ${EndIf}
    ClearErrors
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro LOG_LINE_FUNCTION ""
!insertmacro LOG_LINE_FUNCTION "un."

; Fail MESSAGE: logs it, shows it unless silent, and ends the installer with status 2.
!macro Fail message
    !insertmacro Log `${message}`
    ${IfNot} ${Silent}
        MessageBox MB_OK|MB_ICONSTOP `${message}` /SD IDOK
    ${EndIf}
    SetErrorLevel 2
    Quit
!macroend

; Asks a running orlune to end, as Windows' Restart Manager asks a program whose files an
; installer needs: WM_QUERYENDSESSION, then WM_ENDSESSION, both with ENDSESSION_CLOSEAPP in
; lParam, sent to one of its windows (class "orlune.window": the splash or a main window). It
; writes its window layout and ends with status 0, as at the end of a session. Only one orlune
; runs per user, so the one found is the one that holds the files. A program that does not
; answer within 5 s is not asked again; the wait below then decides.
!macro ASK_PROGRAM_TO_END_FUNCTION prefix
Function ${prefix}AskProgramToEnd
    Push $0
    Push $1
    FindWindow $0 "orlune.window"
    ${If} $0 <> 0
        Push "asking orlune to end"
        Call ${prefix}LogLine
        ; The answer of a program that does not answer in time counts as 0, a refusal.
        SendMessage $0 ${WM_QUERYENDSESSION} 0 ${ENDSESSION_CLOSEAPP} $1 /TIMEOUT=5000
        ${If} $1 <> 0
            SendMessage $0 ${WM_ENDSESSION} 1 ${ENDSESSION_CLOSEAPP} $1 /TIMEOUT=5000
        ${Else}
            Push "orlune did not agree to end"
            Call ${prefix}LogLine
        ${EndIf}
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro ASK_PROGRAM_TO_END_FUNCTION ""
!insertmacro ASK_PROGRAM_TO_END_FUNCTION "un."

; Waits until FILE can be opened for writing (Windows refuses that while the program runs from
; it), for up to a minute, asking the program to end once it is found busy; leaves "ok" or
; "busy" on the stack.
!macro WAIT_FOR_FILE_FUNCTION prefix
Function ${prefix}WaitUntilWritable
    Exch $0
    Push $1
    Push $2
    StrCpy $2 0
    ${IfNot} ${FileExists} "$0"
        StrCpy $0 "ok"
    ${Else}
        ${Do}
            ClearErrors
            FileOpen $1 "$0" a
            ${IfNot} ${Errors}
                FileClose $1
                StrCpy $0 "ok"
                ${Break}
            ${EndIf}
            ${If} $2 == 0
                Push "waiting for orlune to end: $0 is in use"
                Call ${prefix}LogLine
                Call ${prefix}AskProgramToEnd
            ${EndIf}
            IntOp $2 $2 + 1
            ${If} $2 > 240
                StrCpy $0 "busy"
                ${Break}
            ${EndIf}
            Sleep 250
        ${Loop}
    ${EndIf}
    ClearErrors
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro WAIT_FOR_FILE_FUNCTION ""
!insertmacro WAIT_FOR_FILE_FUNCTION "un."

Function .onInit
    SetShellVarContext current
    StrCpy $Passive 0
    StrCpy $Relaunch 0
    StrCpy $Update 0
    StrCpy $LaunchArgs ""

    ; The switches are read from the part of the command line before /ARGS only: what follows
    ; it belongs to the program.
    ${GetParameters} $0
    StrCpy $1 0
    StrLen $2 $0
    StrCpy $3 $0 ; the switches part
    ${Do}
        ${If} $1 >= $2
            ${Break}
        ${EndIf}
        StrCpy $4 $0 6 $1
        IntOp $5 $1 - 1
        StrCpy $5 $0 1 $5 ; the character before, or "" at the start
        ${If} $1 == 0
            StrCpy $5 " "
        ${EndIf}
        ${If} $5 == " "
            ${If} $4 == "/ARGS "
            ${OrIf} $4 == "/ARGS"
                StrCpy $3 $0 $1
                IntOp $1 $1 + 6
                StrCpy $LaunchArgs $0 "" $1
                ${Break}
            ${EndIf}
        ${EndIf}
        IntOp $1 $1 + 1
    ${Loop}
    ; " /X " tests on the switches part, padded so that the first and last match too.
    StrCpy $3 " $3 "
    ${GetOptions} $3 "/P" $4
    ${IfNot} ${Errors}
        StrCpy $Passive 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $3 "/R" $4
    ${IfNot} ${Errors}
        StrCpy $Relaunch 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $3 "/UPDATE" $4
    ${IfNot} ${Errors}
        StrCpy $Update 1
    ${EndIf}
    ClearErrors

    !insertmacro Log "orlune ${VERSION} installer: switches [$3] arguments [$LaunchArgs]"
    Call CheckWebView2
FunctionEnd

; The WebView2 Runtime, where Microsoft documents its registration: per machine (the 32-bit
; view on 64-bit Windows, then the native view) or per user, with a version "pv" that is set
; and not 0.0.0.0.
Function CheckWebView2
    SetRegView 32
    ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    SetRegView 64
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        !insertmacro Fail "orlune needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Get it free from Microsoft at ${WEBVIEW2_URL} (the Evergreen Runtime), install it, then run this installer again."
    ${EndIf}
    !insertmacro Log "WebView2 Runtime $0 found"
FunctionEnd

; The license and folder pages are for a user who started the installer by hand.
Function SkipWhenQuick
    ${If} $Passive == 1
    ${OrIf} $Update == 1
        Abort
    ${EndIf}
FunctionEnd

Section "orlune" SecMain
    SectionIn RO
    SetShellVarContext current
    ${If} $Passive == 1
        SetAutoClose true
    ${EndIf}

    ; The updater exits right after starting us; wait until its program file is free.
    Push "$INSTDIR\orlune.exe"
    Call WaitUntilWritable
    Pop $0
    ${If} $0 != "ok"
        !insertmacro Fail "orlune is still running from $INSTDIR and its files cannot be replaced. Close orlune, then run this installer again."
    ${EndIf}

    SetOutPath "$INSTDIR"
    SetOverwrite on
    ClearErrors
    File "${PAYLOAD}\orlune.exe"
    !if /FileExists "${PAYLOAD}\WebView2Loader.dll"
        File "${PAYLOAD}\WebView2Loader.dll"
    !endif
    File "${PAYLOAD}\LICENSE"
    !ifdef NOTICES
        File "${PAYLOAD}\THIRD-PARTY-NOTICES.txt"
    !endif
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ${If} ${Errors}
        !insertmacro Fail "orlune could not write its files to $INSTDIR. Check that the folder is writable and that the disk has room, then run this installer again."
    ${EndIf}

    ; An update leaves an existing shortcut as it is (the user may have changed it).
    ${If} $Update == 0
    ${OrIfNot} ${FileExists} "$SMPROGRAMS\orlune.lnk"
        CreateShortcut "$SMPROGRAMS\orlune.lnk" "$INSTDIR\orlune.exe" "" "$INSTDIR\orlune.exe" 0
    ${EndIf}

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orlune.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

    !insertmacro Log "installed orlune ${VERSION} into $INSTDIR"
    ${If} $Relaunch == 1
        !insertmacro Log "starting $INSTDIR\orlune.exe $LaunchArgs"
        Exec '"$INSTDIR\orlune.exe" $LaunchArgs'
    ${EndIf}
SectionEnd

Function un.onInit
    SetShellVarContext current
    StrCpy $RemoveData 0
    ${GetParameters} $0
    ${GetOptions} " $0 " "/REMOVEDATA" $1
    ${IfNot} ${Errors}
        StrCpy $RemoveData 1
    ${EndIf}
    ClearErrors
FunctionEnd

; The uninstaller's one page: what goes, and a checkbox for the user's data (off by default).
Function un.DataPage
    nsDialogs::Create 1018
    Pop $0
    ${If} $0 == error
        Abort
    ${EndIf}
    ${NSD_CreateLabel} 0 0 100% 20u "orlune will be removed from $INSTDIR."
    Pop $0
    ${NSD_CreateCheckbox} 0 28u 100% 12u "&Also remove my orlune data (sign-in, window places, zoom and log)"
    Pop $DataCheckbox
    ${If} $RemoveData == 1
        ${NSD_Check} $DataCheckbox
    ${EndIf}
    ${NSD_CreateLabel} 12u 42u 100% 30u "$LOCALAPPDATA\${IDENTIFIER}$\r$\n$APPDATA\${IDENTIFIER}"
    Pop $0
    GetDlgItem $0 $HWNDPARENT 1
    SendMessage $0 ${WM_SETTEXT} 0 "STR:&Uninstall"
    nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
    ${NSD_GetState} $DataCheckbox $0
    ${If} $0 == ${BST_CHECKED}
        StrCpy $RemoveData 1
    ${Else}
        StrCpy $RemoveData 0
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    Push "$INSTDIR\orlune.exe"
    Call un.WaitUntilWritable
    Pop $0
    ${If} $0 != "ok"
        !insertmacro UnLog "orlune is still running from $INSTDIR; close it and uninstall again"
        ${IfNot} ${Silent}
            MessageBox MB_OK|MB_ICONSTOP "orlune is still running. Close orlune, then uninstall it again." /SD IDOK
        ${EndIf}
        SetErrorLevel 2
        Quit
    ${EndIf}

    ; The program's files; the user's data (%LOCALAPPDATA%\<identifier>, %APPDATA%\...) only
    ; when asked, below.
    Delete "$INSTDIR\orlune.exe"
    Delete "$INSTDIR\WebView2Loader.dll"
    Delete "$INSTDIR\LICENSE"
    Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\orlune.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; The orlune: scheme that the program registers for itself at every start.
    DeleteRegKey HKCU "Software\Classes\orlune"
    !insertmacro UnLog "removed orlune from $INSTDIR"
    ${If} $RemoveData == 1
        RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
        RMDir /r "$APPDATA\${IDENTIFIER}"
        !insertmacro UnLog "removed the user's data: $LOCALAPPDATA\${IDENTIFIER} and $APPDATA\${IDENTIFIER}"
    ${Else}
        !insertmacro UnLog "kept the user's data: $LOCALAPPDATA\${IDENTIFIER} and $APPDATA\${IDENTIFIER}"
    ${EndIf}
SectionEnd
