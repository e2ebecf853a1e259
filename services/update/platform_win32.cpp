// SPDX-License-Identifier: MIT
#include "services/update/platform.h"

#include <memory>
#include <random>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which they build on.
#include <sddl.h>
#include <shellapi.h>

#include "base/wide_text.h"

namespace orlune::update {

using wide_text::system_message;
using wide_text::to_utf8;
using wide_text::to_wide;

// Supplies the update component's system calls on Windows, converting between UTF-8 and the wide
// strings the API takes. The working parts are make_private_folder, which creates a randomly named
// folder with its own access list, and launch_installer, which hands the program to the shell. The
// AppImage functions do no work here: running_appimage yields nothing, and replace_image and
// exec_image fail with a message.
std::string_view current_os_name() noexcept {
    return "windows";
}

// Chosen at compile time, so it names the architecture this build targets: an x86_64 build
// emulated on an ARM machine still says x86_64.
std::string current_arch_name() {
#if defined(_M_ARM64) || defined(__aarch64__)
    return "aarch64";
#elif defined(_M_X64) || defined(__x86_64__)
    return "x86_64";
#else
    return "i686";
#endif
}

Result<std::filesystem::path> temporary_root() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns 0 on failure and the needed size when the buffer is too small;
    // otherwise it returns the length without the terminator, which the wstring below relies on.
    if (length == 0 || length > MAX_PATH)
        return fail("temporary folder: {}", system_message(GetLastError()));
    return std::filesystem::path(std::wstring(buffer, length));
}

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                  std::string_view prefix) {
    // The verified installer waits here until it is started: nobody but its owner (and the
    // system) may open, replace or add files, whatever the temporary folder itself allows.
    // A protected list, so nothing is inherited from the parent.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)",
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        return fail("owner-only access list: {}", system_message(GetLastError()));
    // The descriptor comes from LocalAlloc and has to outlive the CreateDirectoryW calls below,
    // since `attributes` points to it.
    const std::unique_ptr<void, decltype(&LocalFree)> owned_descriptor(descriptor, &LocalFree);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};

    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    // Both bounds are inclusive. sizeof counts 62 characters plus the terminator, 63, so the last
    // valid index is 61.
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    DWORD last_error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i)
            name += kAlphabet[pick(random)];
        const std::filesystem::path folder = parent / to_wide(name);
        // CreateDirectoryW fails on an existing name, so a folder that is already there is not
        // adopted. That one error leads to a new name, up to 100 tries; other errors stop the
        // loop.
        if (CreateDirectoryW(folder.c_str(), &attributes))
            return folder;
        last_error = GetLastError();
        if (last_error != ERROR_ALREADY_EXISTS)
            break;
    }
    return fail("{}: {}", to_utf8(parent.wstring()), system_message(last_error));
}

Result<void> launch_installer(const InstallerCommand& command) {
    const std::wstring program = to_wide(command.program);
    const std::wstring parameters = to_wide(command.joined_args());
    // Cleared so that the error read after a failed start is not left from an earlier call; if it
    // is still zero, the message shows the return value instead.
    SetLastError(ERROR_SUCCESS);
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW));
    if (started > 32)
        return {};
    const DWORD error = GetLastError();
    return fail("cannot start the installer {}: {}", command.program,
                error ? system_message(error)
                      : "ShellExecuteW returned " + std::to_string(started));
}

std::optional<std::filesystem::path> running_appimage() {
    return std::nullopt;
}

Result<void> replace_image(const std::filesystem::path& image, std::span<const char>) {
    return fail("{}: replacing the running image is not supported on Windows",
                to_utf8(image.wstring()));
}

Result<void> exec_image(const std::filesystem::path& image, const std::vector<std::string>&) {
    return fail("{}: restarting into a new image is not supported on Windows",
                to_utf8(image.wstring()));
}

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = to_wide(name);
    // With no buffer the call returns the size including the terminator, and the second call
    // returns the length without it: `abc` gives 4, then 3. A variable set to nothing gives 1,
    // then 0, and yields an empty string.
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (length == 0)
        return std::nullopt;
    std::wstring value(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
    value.resize(written);
    return to_utf8(value);
}

} // namespace orlune::update
