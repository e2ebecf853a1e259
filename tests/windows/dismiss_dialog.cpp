// SPDX-License-Identifier: MIT
// A test helper: waits for a message box titled argv[1] (any process of this Wine prefix),
// writes its text as UTF-8 to the file argv[2], presses its OK button and exits 0; exits 1 when
// none appears within argv[3] seconds (default 60).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const DWORD limit = (argc > 3 ? static_cast<DWORD>(_wtoi(argv[3])) : 60) * 1000;
    const DWORD start = GetTickCount();
    HWND box = nullptr;
    // The dialog class of message boxes is "#32770".
    while (!(box = FindWindowW(L"#32770", argv[1]))) {
        if (GetTickCount() - start > limit) return 1;
        Sleep(50);
    }
    wchar_t text[4096] = {};
    // The message text is the static control with id 0xFFFF.
    GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(sizeof text / sizeof text[0]));
    if (FILE* out = _wfopen(argv[2], L"wb")) {
        const std::string bytes = utf8(text);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
}
