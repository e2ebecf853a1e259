// SPDX-License-Identifier: MIT
// The machine's facts, read from HKEY_LOCAL_MACHINE (this 64-bit program reads the 64-bit view,
// where a policy tool and the 64-bit per-machine package write):
//   SOFTWARE\Policies\<product>  AllowSelfUpdate  REG_DWORD   the administrator's policy
//   SOFTWARE\<product>           InstallLocation  REG_SZ      written by the per-machine MSI
#include "services/update/self_update_policy.h"

#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "base/log.h"
#include "base/wide_text.h"
#include "services/update/update_log.h"

namespace orlune::update {

namespace {

// Keeps a policy of 0 apart from no policy: a stored 0 comes back as a value, while a missing key
// or value gives nullopt without a log line.
std::optional<std::uint32_t> policy_value(const std::wstring& key) {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type filter makes the call fail for any other registry type, so value is used only after
    // a real REG_DWORD was written into it.
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"AllowSelfUpdate",
                                        RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status == ERROR_SUCCESS)
        return value;
    if (status == ERROR_UNSUPPORTED_TYPE)
        ORLUNE_LOG(Warn, kUpdateTarget, "the policy value AllowSelfUpdate is not a REG_DWORD; ignored");
    return std::nullopt;
}

// Calls the registry twice: first for the size alone, then for the text. A text that grew in
// between makes the second call fail, which counts as no value.
std::optional<std::wstring> text_value(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The size is in bytes and counts the terminator; one spare character is added. "C:\App" takes
    // 14 bytes, so the buffer gets 14 / 2 + 1 = 8 characters.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The buffer is longer than the text, and leftover nulls would otherwise stay in the string
    // and end up in the middle of paths built from it.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

std::optional<std::wstring> recorded_install_location(const std::wstring& key) {
    return text_value(HKEY_LOCAL_MACHINE, key, L"InstallLocation");
}

std::wstring program_folder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A truncated path reports the full buffer size, so only a smaller length proves that the
        // path is whole. Otherwise the buffer doubles, from 260 to 520 and on.
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            const auto slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

bool running_from_machine_install(std::string_view product) {
    const auto location = recorded_install_location(L"SOFTWARE\\" + wide_text::to_wide(product));
    return location && same_windows_folder(wide_text::to_utf8(program_folder()), wide_text::to_utf8(*location));
}

bool start_users_own_copy(std::string_view product) {
    if (!running_from_machine_install(product))
        return false;
    const std::wstring name = wide_text::to_wide(product);
    const std::optional<std::wstring> folders[] = {
        text_value(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name,
                   L"InstallLocation"),
        text_value(HKEY_CURRENT_USER, L"SOFTWARE\\" + name + L"\\installer", L"program"),
    };
    const std::string ours = wide_text::to_utf8(program_folder());
    for (const auto& folder : folders) {
        // Passing over our own folder keeps the program from starting itself again. An empty
        // record would otherwise turn into a path at the root of the current drive.
        if (!folder || folder->empty() || same_windows_folder(ours, wide_text::to_utf8(*folder)))
            continue;
        std::wstring program = *folder;
        if (program.back() != L'\\' && program.back() != L'/')
            program += L'\\';
        program += name + L".exe";
        const DWORD attributes = GetFileAttributesW(program.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // This launch's program name is dropped because the new command line starts with the other
        // copy's path, quoted in case it holds spaces.
        const std::wstring arguments =
            wide_text::to_wide(arguments_after_program(wide_text::to_utf8(GetCommandLineW())));
        // Kept in a string of its own because CreateProcessW needs a writable command line.
        std::wstring command_line = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        // Its standard handles are this launch's; the working folder too (for relative paths).
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &started))
            continue;
        // Closing these handles does not end the new process; it only releases this program's
        // references to it.
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return true;
    }
    return false;
}

SelfUpdatePolicyFacts self_update_policy_facts(std::string_view product) {
    SelfUpdatePolicyFacts facts;
    facts.allow_self_update = policy_value(L"SOFTWARE\\Policies\\" + wide_text::to_wide(product));
    facts.machine_install = running_from_machine_install(product);
    return facts;
}

} // namespace orlune::update
