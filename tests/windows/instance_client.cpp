// SPDX-License-Identifier: MIT
// A test launch for the single-instance guard, keyed by the identifier in the environment
// variable ORLUNE_INSTANCE_ID.
//
//   instance_client ARGS...                claims the guard with its own command line; exit code
//                                          0 handed over, 10 independent, 11 first, 12 failed
//   instance_client --copydata TAG TEXT    sends TEXT and a zero byte as a copy-data message
//                                          tagged TAG to the running instance's window; exit
//                                          code: what SendMessageW returned, 20 when no window
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h> // after windows.h, which it builds on

#include "base/wide_text.h"
#include "services/single_instance/instance_guard.h"

using orlune::wide_text::to_utf8;
using orlune::wide_text::to_wide;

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

    using orlune::single_instance::GuardRole;
    auto claimed = orlune::single_instance::InstanceGuard::claim(
        {.identifier = identifier, .arguments = arguments},
        [](orlune::single_instance::Handoff, orlune::single_instance::Answer) {});
    if (!claimed)
        return 12;
    switch (claimed->role) {
    case GuardRole::HandedOver:
        return 0;
    case GuardRole::Independent:
        return 10;
    case GuardRole::First:
        return 11;
    }
    return 13;
}
