// SPDX-License-Identifier: MIT
// A test child: writes the command line it was started with to the file named by the
// environment variable ORLUNE_ARGV_ECHO_FILE, as JSON {"line": the text after the program
// path, "argv": CommandLineToArgvW's list without the program, "raw": the whole line}. Written beside the file first
// and renamed, so a reader never sees half of it.
#include <string>

#include <windows.h>
#include <shellapi.h>

#include <nlohmann/json.hpp>

namespace {

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                        nullptr, nullptr);
    return narrow;
}

/// The command line after the program path (quoted or not) and the blanks after it.
std::wstring_view after_program(std::wstring_view line) {
    std::size_t i = 0;
    if (!line.empty() && line[0] == L'"') {
        i = line.find(L'"', 1);
        i = i == std::wstring_view::npos ? line.size() : i + 1;
    } else {
        while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
    }
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    return line.substr(i);
}

} // namespace

int main() {
    wchar_t target[MAX_PATH * 2] = {};
    if (!GetEnvironmentVariableW(L"ORLUNE_ARGV_ECHO_FILE", target, MAX_PATH * 2)) return 2;
    const std::wstring_view line = GetCommandLineW();
    nlohmann::json report{{"line", to_utf8(after_program(line))},
                          {"argv", nlohmann::json::array()},
                          {"raw", to_utf8(line)}};
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) report["argv"].push_back(to_utf8(argv[i]));
        LocalFree(argv);
    }
    const std::string text = report.dump();
    const std::wstring partial = std::wstring(target) + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
