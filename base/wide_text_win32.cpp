// SPDX-License-Identifier: MIT
#include "base/wide_text.h"

namespace orlune::wide_text {

std::wstring to_wide(std::string_view text) {
    // The API rejects a zero source length, so empty text never reaches it.
    if (text.empty()) return {};
    // The sizing call, with no buffer, returns the count of UTF-16 units; an explicit byte count
    // keeps a terminator out of it. The two bytes of "é" give 1.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

namespace {

// `flags` decides the fate of a lone surrogate: 0 substitutes U+FFFD, while WC_ERR_INVALID_CHARS
// makes the sizing call return 0, hence none.
std::optional<std::string> narrow(std::wstring_view text, DWORD flags) {
    if (text.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string narrowed(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), narrowed.data(),
                        length, nullptr, nullptr);
    return narrowed;
}

} // namespace

std::string to_utf8(std::wstring_view text) { return narrow(text, 0).value_or(std::string()); }

std::optional<std::string> to_utf8_exact(std::wstring_view text) {
    return narrow(text, WC_ERR_INVALID_CHARS);
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores its own pointer through this argument, hence the
    // cast; IGNORE_INSERTS leaves "%1" as is, since no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length ? to_utf8({buffer, length}) : "error " + std::to_string(code);
    // Must follow the conversion above, which reads this buffer.
    if (buffer) LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

} // namespace orlune::wide_text
