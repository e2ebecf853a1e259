// SPDX-License-Identifier: MIT
#include "shell/win32/text.h"

namespace orlune::shell::win32 {

// Converts between UTF-8 and UTF-16 by calling the system converter twice, first to measure and
// then to fill, and turns system error codes into UTF-8 text through the same conversion. Empty
// input returns early, because the converter treats a zero length as an error.
std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    // The length is passed explicitly, so no terminator is counted: "é" is one unit and measures 2
    // bytes.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates this buffer, hence the pointer to a pointer and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length ? to_utf8({buffer, length}) : "error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    // System messages end in a line break, which would split the caller's log line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

} // namespace orlune::shell::win32
