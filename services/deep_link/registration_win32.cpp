// SPDX-License-Identifier: MIT
// The scheme's per-user registry entries: every value of `scheme_registry_values`, created from
// HKEY_CURRENT_USER with its full key path, non-volatile, REG_SZ.
#include "services/deep_link/registration.h"

#include <optional>
#include <string>
#include <utility>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "base/wide_text.h"

namespace orlune::deep_link_registration {

namespace {

using wide_text::system_message;
using wide_text::to_wide;

/// An open registry key, closed once.
class RegistryKey {
public:
    RegistryKey() = default;
    // Leaves the source null, so its destructor closes nothing and the handle still has a single
    // owner.
    RegistryKey(RegistryKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    // Closes the key held so far before taking over the other one. `register_schemes` depends on
    // this: it assigns each newly opened key to the same variable, and the previous handle would
    // leak without the close.
    RegistryKey& operator=(RegistryKey&& other) noexcept {
        if (this != &other) {
            close();
            m_key = std::exchange(other.m_key, nullptr);
        }
        return *this;
    }
    ~RegistryKey() { close(); }

    /// Creates or opens `path` under HKEY_CURRENT_USER for reading and writing.
    static Result<RegistryKey> create(const std::string& path) {
        RegistryKey key;
        const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(path).c_str(), 0, nullptr,
                                               REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                               nullptr, &key.m_key, nullptr);
        if (status != ERROR_SUCCESS)
            return fail("cannot create HKEY_CURRENT_USER\\{}: {}", path,
                        system_message(static_cast<DWORD>(status)));
        return key;
    }

    /// Sets the REG_SZ value `name` (empty: the default value) to `data`.
    Result<void> set(const std::string& path, const std::string& name,
                     const std::string& data) const {
        const std::wstring wide_name = to_wide(name);
        const std::wstring wide_data = to_wide(data);
        // The size counts bytes, not characters, and includes the terminator: with Windows'
        // two-byte `wchar_t`, a three-character text is stored as (3 + 1) * 2 = 8 bytes.
        const LSTATUS status = RegSetValueExW(
            m_key, name.empty() ? nullptr : wide_name.c_str(), 0, REG_SZ,
            reinterpret_cast<const BYTE*>(wide_data.c_str()),
            static_cast<DWORD>((wide_data.size() + 1) * sizeof(wchar_t))); // with the terminator
        if (status != ERROR_SUCCESS)
            return fail("cannot set {} of HKEY_CURRENT_USER\\{}: {}",
                        name.empty() ? "the default value" : name, path,
                        system_message(static_cast<DWORD>(status)));
        return {};
    }

private:
    void close() noexcept {
        if (m_key)
            RegCloseKey(m_key);
        m_key = nullptr;
    }
    HKEY m_key = nullptr;
};

/// The running program's full path as the system reports it.
Result<std::string> running_program_path() {
    // Starts at 260 characters and doubles until the path fits: 260, 520, 1040 and so on.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return fail("cannot find the program's path: {}", system_message(GetLastError()));
        // On success the length leaves out the terminator, so it is below the buffer size. A
        // length equal to the size means the path was cut off, and the loop tries again with a
        // larger buffer.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // The conversion can fail, and the failure is passed on because `registry_program_path`
    // expects well-formed UTF-8.
    auto text = wide_text::to_utf8_exact(path);
    if (!text)
        return fail("the program's path is not valid Unicode");
    return std::move(*text);
}

} // namespace

// Turns the program path into its registry form once, then writes the values scheme by scheme. An
// explicit `program_path` takes precedence over the running program.
Result<void> register_schemes(const Registration& registration) {
    std::string reported = registration.program_path;
    if (reported.empty()) {
        ORLUNE_TRY(reported, running_program_path());
    }
    const std::string program = registry_program_path(reported);

    for (const std::string& scheme : registration.schemes) {
        // Remembers which key `key` refers to, so consecutive values of one key share a handle.
        // The four values of a scheme name three keys, the first two values both going to the base
        // key, so three keys are opened.
        std::string open_path;
        RegistryKey key;
        for (const RegistryValue& value :
             scheme_registry_values(scheme, registration.identifier, program)) {
            if (value.key != open_path) {
                ORLUNE_TRY(key, RegistryKey::create(value.key));
                open_path = value.key;
            }
            ORLUNE_TRY_VOID(key.set(value.key, value.name, value.data));
        }
    }
    return {};
}

} // namespace orlune::deep_link_registration
