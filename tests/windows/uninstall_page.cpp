// SPDX-License-Identifier: MIT
// A test helper that plays the user at the NSIS uninstaller's page: waits for the window titled
// argv[1] (any process of this Wine prefix) and the page's checkbox, writes the texts of the
// page's controls to the file argv[2] (UTF-8, one a line, the checkbox's prefixed "[ ] " or
// "[x] " as it was found), ticks the checkbox when argv[3] is "tick", presses "Uninstall", then
// "Close" once the removal is done. Exits 0 once the window has gone, 1 when a step does not
// come within 60 s.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

namespace {

constexpr DWORD kLimit = 60000;

std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::wstring text_of(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, static_cast<int>(sizeof text / sizeof text[0]));
    return text;
}

std::wstring class_of(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, static_cast<int>(sizeof name / sizeof name[0]));
    return name;
}

bool is_checkbox(HWND window) {
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK;
    return _wcsicmp(class_of(window).c_str(), L"Button") == 0 &&
           (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX);
}

// The controls of the page (the inner dialog), in their order.
std::vector<HWND> page_controls(HWND top) {
    std::vector<HWND> controls;
    const HWND page = FindWindowExW(top, nullptr, L"#32770", nullptr);
    if (!page) return controls;
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        controls.push_back(child);
    return controls;
}

template <typename Condition> bool wait_for(Condition condition) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > kLimit) return false;
        Sleep(50);
    }
    return true;
}

void press(HWND top, int id) {
    PostMessageW(top, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(top, id)));
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    HWND top = nullptr;
    HWND checkbox = nullptr;
    if (!wait_for([&] {
            top = FindWindowW(L"#32770", argv[1]);
            if (!top) return false;
            for (HWND control : page_controls(top))
                if (is_checkbox(control)) checkbox = control;
            return checkbox != nullptr;
        }))
        return 1;

    std::string texts;
    for (HWND control : page_controls(top)) {
        if (control == checkbox)
            texts += SendMessageW(checkbox, BM_GETCHECK, 0, 0) == BST_CHECKED ? "[x] " : "[ ] ";
        texts += utf8(text_of(control)) + "\n";
    }
    texts += "button " + utf8(text_of(GetDlgItem(top, IDOK))) + "\n";
    if (FILE* out = _wfopen(argv[2], L"wb")) {
        std::fwrite(texts.data(), 1, texts.size(), out);
        std::fclose(out);
    }

    if (wcscmp(argv[3], L"tick") == 0) {
        SendMessageW(checkbox, BM_CLICK, 0, 0);
        if (SendMessageW(checkbox, BM_GETCHECK, 0, 0) != BST_CHECKED) return 1;
    }
    press(top, IDOK); // "Uninstall"
    // The progress page; its button becomes "Close" once the removal is done.
    if (!wait_for([&] {
            const HWND button = GetDlgItem(top, IDOK);
            return text_of(button) == L"&Close" && IsWindowEnabled(button);
        }))
        return 1;
    press(top, IDOK);
    return wait_for([&] { return !IsWindow(top); }) ? 0 : 1;
}
