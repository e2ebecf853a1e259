// SPDX-License-Identifier: MIT
// Another program beside the single-instance guard, keyed by the identifier in the environment
// variable ORLUNE_INSTANCE_ID: what any process on the desktop can do with the guard's names.
//
//   instance_client --copydata TAG TEXT    sends TEXT and a zero byte as a copy-data message
//                                          tagged TAG to the running instance's window; exit
//                                          code: what SendMessageW returned, 20 when no window
//   instance_client --impostor             makes a window of the instance's class and title
//                                          (and the mutex, when there is none yet), sets the
//                                          event "{identifier}-impostor-ready", runs until the
//                                          event "{identifier}-impostor-stop" is set; exit
//                                          code: the number of copy-data messages it received
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h> // after windows.h, which it builds on

#include "base/wide_text.h"

using orlune::wide_text::to_utf8;
using orlune::wide_text::to_wide;

namespace {

int received = 0;

LRESULT CALLBACK impostor_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        ++received;
        return 1;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int impostor(const std::string& identifier) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, to_wide(identifier + "-sim").c_str());
    const std::wstring class_name = to_wide(identifier + "-sic");
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = impostor_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    if (!RegisterClassExW(&window_class))
        return 30;
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(),
                                  to_wide(identifier + "-siw").c_str(), WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, to_wide(identifier + "-impostor-ready").c_str());
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, to_wide(identifier + "-impostor-stop").c_str());
    if (!window || !ready || !stop)
        return 31;
    SetEvent(ready);
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &stop, FALSE, 60000, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1)
            break; // stopped, or left alone for a minute
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    DestroyWindow(window);
    if (mutex)
        CloseHandle(mutex);
    return received;
}

} // namespace

int main() {
    const char* identifier = std::getenv("ORLUNE_INSTANCE_ID");
    if (!identifier)
        return 2;
    std::vector<std::string> arguments;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.push_back(to_utf8(argv[i]));
        LocalFree(argv);
    }

    if (arguments.size() == 2 && arguments[1] == "--impostor")
        return impostor(identifier);
    if (arguments.size() == 4 && arguments[1] == "--copydata") {
        HWND running = FindWindowW(to_wide(std::string(identifier) + "-sic").c_str(),
                                   to_wide(std::string(identifier) + "-siw").c_str());
        if (!running)
            return 20;
        std::string payload = arguments[3];
        payload += '\0';
        COPYDATASTRUCT message{};
        message.dwData = static_cast<ULONG_PTR>(std::stoull(arguments[2]));
        message.cbData = static_cast<DWORD>(payload.size());
        message.lpData = payload.data();
        return static_cast<int>(
            SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message)));
    }
    return 3;
}
