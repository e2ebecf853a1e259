// SPDX-License-Identifier: MIT
// A test helper: starts a package the way the updater does, with the updater's own command
// builders (passive install mode, no configured installer arguments) and ShellExecuteExW's
// "open" verb, then waits for the started program and exits with its status.
// usage: installer_start nsis|msi PACKAGE [ARGUMENT...]
// The ARGUMENTs stand for the running program's arguments (its path is added in front, as the
// process has it). Prints "command <program> <arguments>" first.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "base/wide_text.h"
#include "services/update/installer.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: installer_start nsis|msi PACKAGE [ARGUMENT...]\n");
        return 120;
    }
    using namespace orlune;
    const std::string kind = wide_text::to_utf8(argv[1]);
    const std::filesystem::path package(argv[2]);
    std::vector<std::string> process_args{"orlune.exe"};
    for (int i = 3; i < argc; ++i) process_args.push_back(wide_text::to_utf8(argv[i]));

    std::optional<std::string> system_root;
    if (const char* root = std::getenv("SYSTEMROOT")) system_root = root;
    const update::InstallerCommand command =
        kind == "msi" ? update::msi_command(package, update::InstallMode::Passive, process_args, {}, system_root)
                      : update::nsis_command(package, update::InstallMode::Passive, process_args, {});
    const std::string joined = command.joined_args();
    std::printf("command %s %s\n", command.program.c_str(), joined.c_str());
    std::fflush(stdout);

    const std::wstring program = wide_text::to_wide(command.program);
    const std::wstring parameters = wide_text::to_wide(joined);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOW;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        std::printf("start failed %lu\n", GetLastError());
        return 121;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    std::printf("exit %lu\n", status);
    return static_cast<int>(status);
}
