// SPDX-License-Identifier: MIT
// A DLL that must never run: built as iphlpapi.dll and winhttp.dll and laid beside a copy of the
// program, the way a page could drop one into Downloads next to the installer. Once loaded into
// a process it writes "<its file name>.loaded" in its own folder, holding the file name of the
// process that loaded it. It exports none of the real DLL's functions.
#include <string>

#include <windows.h>

namespace {

void write_marker(HMODULE self) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    wchar_t host[MAX_PATH];
    const DWORD host_length = GetModuleFileNameW(nullptr, host, MAX_PATH);
    const std::wstring marker = std::wstring(path, length) + L".loaded";
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, host, host_length * sizeof(wchar_t), &written, nullptr);
    CloseHandle(file);
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) write_marker(self);
    return TRUE;
}
