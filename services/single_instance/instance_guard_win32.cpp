// SPDX-License-Identifier: MIT
// Windows: the named mutex "{identifier}-sim" exists while an instance runs. The first launch
// creates it owned, and a hidden window of class "{identifier}-sic" titled "{identifier}-siw"
// that takes hand-overs as WM_COPYDATA messages tagged 1542. The window belongs to the thread
// that claimed the guard (the main thread), so hand-overs arrive there, between its other
// messages, and the sender waits in SendMessageW until the receiver has returned.
#include "services/single_instance/instance_guard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "base/wide_text.h"

namespace orlune::single_instance {

namespace {

using wide_text::system_message;
using wide_text::to_wide;

constexpr DWORD kReceiverExStyle =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;

/// The working directory, when the system gives it and it is valid Unicode.
std::optional<std::string> current_directory() {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0)
        return std::nullopt;
    std::wstring directory(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, directory.data());
    if (length == 0 || length >= needed)
        return std::nullopt;
    directory.resize(length);
    return wide_text::to_utf8_exact(directory);
}

struct Names {
    std::wstring mutex, window_class, window_title;
};

Names names_of(const std::string& identifier) {
    return {to_wide(identifier + "-sim"), to_wide(identifier + "-sic"),
            to_wide(identifier + "-siw")};
}

/// The full path of `process`'s program file, or of this program for null.
std::optional<std::wstring> program_file(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (process ? !QueryFullProcessImageNameW(process, 0, path.data(), &length)
                : (length = GetModuleFileNameW(nullptr, path.data(), length)) == 0)
        return std::nullopt;
    path.resize(length);
    return path;
}

/// The user of `process`'s token, as a SID's bytes.
std::optional<std::vector<std::uint8_t>> token_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return std::nullopt;
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    std::optional<std::vector<std::uint8_t>> sid;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
        const auto* bytes = static_cast<const std::uint8_t*>(user);
        sid.emplace(bytes, bytes + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

/// Whether `window` belongs to a process of this user that runs this very program file. Any
/// process on the desktop may make a window of the instance's class and title; only such a
/// window may receive this launch's arguments (a clicked link may carry sign-in codes).
bool is_running_instance(HWND window) {
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(window, &pid) || pid == 0 || pid == GetCurrentProcessId())
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    const auto their_user = token_user(process);
    const auto their_program = program_file(process);
    CloseHandle(process);
    const auto our_user = token_user(GetCurrentProcess());
    const auto our_program = program_file(nullptr);
    return their_user && our_user && *their_user == *our_user && their_program && our_program &&
           CompareStringOrdinal(their_program->c_str(), -1, our_program->c_str(), -1, TRUE) == CSTR_EQUAL;
}

/// The running instance's receiving window: the first window of the instance's class and title
/// that `is_running_instance`; null when there is none.
HWND find_running_instance(const Names& names) {
    for (HWND window = nullptr;
         (window = FindWindowExW(nullptr, window, names.window_class.c_str(), names.window_title.c_str()));)
        if (is_running_instance(window))
            return window;
    return nullptr;
}

/// The second launch's side: one copy-data message, which returns once the running instance
/// has handled it. Its answer is not looked at.
void hand_over(HWND running, const GuardSettings& settings) {
    const std::string payload =
        encode_handoff(sendable_directory(current_directory()), settings.arguments);
    COPYDATASTRUCT message{};
    message.dwData = kHandoffTag;
    message.cbData = static_cast<DWORD>(payload.size()); // the zero byte included
    message.lpData = const_cast<char*>(payload.data());
    SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message));
}

LRESULT CALLBACK receiver_procedure(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept;

} // namespace

// ---- Answer -------------------------------------------------------------------------------

// The sender is answered when the window procedure returns: nothing to send.
struct Answer::Connection {};

void Answer::send() const noexcept {}

// ---- InstanceGuard ------------------------------------------------------------------------

struct InstanceGuard::Parts {
    std::filesystem::path folder; // none on Windows: the objects are named, not files
    Names names;
    HINSTANCE module = nullptr;
    HANDLE mutex = nullptr;
    HWND window = nullptr;
    bool class_registered = false;
    Receiver receiver; // the window's data: released when the window is destroyed

    /// A copy-data message tagged for hand-overs. The payload is read up to its first zero
    /// byte and never past `cbData`.
    void take(const COPYDATASTRUCT& data) const noexcept {
        if (!receiver)
            return;
        const std::span<const std::uint8_t> payload(static_cast<const std::uint8_t*>(data.lpData),
                                                    data.lpData ? data.cbData : 0);
        try {
            const Receiver call = receiver; // stays alive even if the guard ends inside
            call(decode_handoff(payload), Answer(nullptr));
        } catch (...) {
            // The receiver's failure must not end the window procedure; the sender is released.
        }
    }
};

namespace {

LRESULT CALLBACK receiver_procedure(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
    switch (message) {
    case WM_NCCREATE: {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        break;
    }
    case WM_COPYDATA: {
        const auto* parts =
            reinterpret_cast<const InstanceGuard::Parts*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (parts && data && data->dwData == kHandoffTag)
            parts->take(*data);
        return 1; // any other tag: answered and ignored
    }
    case WM_DESTROY: {
        auto* parts =
            reinterpret_cast<InstanceGuard::Parts*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        if (parts)
            parts->receiver = nullptr;
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

InstanceGuard::InstanceGuard(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

InstanceGuard::~InstanceGuard() {
    // The mutex first, so a launch from now on is a first instance; then the window.
    if (m_parts->mutex) {
        ReleaseMutex(m_parts->mutex);
        CloseHandle(m_parts->mutex);
    }
    if (m_parts->window)
        DestroyWindow(m_parts->window);
    if (m_parts->class_registered)
        UnregisterClassW(m_parts->names.window_class.c_str(), m_parts->module);
}

const std::filesystem::path& InstanceGuard::folder() const noexcept { return m_parts->folder; }

Result<GuardStart> InstanceGuard::claim(GuardSettings settings, Receiver receiver) {
    auto parts = std::make_unique<Parts>();
    parts->names = names_of(settings.identifier);
    parts->module = GetModuleHandleW(nullptr);

    HANDLE mutex = CreateMutexW(nullptr, TRUE, parts->names.mutex.c_str());
    const DWORD created = GetLastError();
    if (!mutex)
        return fail("cannot create the mutex {}-sim: {}", settings.identifier,
                    system_message(created));
    if (created == ERROR_ALREADY_EXISTS) {
        HWND running = find_running_instance(parts->names);
        if (!running) {
            // The running instance has no window yet (or only another program has windows of
            // its names): this launch runs as one of its own, and keeps its handle to the mutex
            // open until it ends.
            return GuardStart{.role = GuardRole::Independent, .guard = nullptr};
        }
        hand_over(running, settings);
        CloseHandle(mutex);
        return GuardStart{.role = GuardRole::HandedOver, .guard = nullptr};
    }
    parts->mutex = mutex; // from here on the guard's destructor releases it on any failure

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = receiver_procedure;
    window_class.hInstance = parts->module;
    window_class.lpszClassName = parts->names.window_class.c_str();
    std::unique_ptr<InstanceGuard> guard(new InstanceGuard(std::move(parts)));
    Parts& held = *guard->m_parts;
    if (!RegisterClassExW(&window_class))
        return fail("cannot register the window class {}-sic: {}", settings.identifier,
                    system_message(GetLastError()));
    held.class_registered = true;
    held.receiver = std::move(receiver);
    held.window = CreateWindowExW(kReceiverExStyle, held.names.window_class.c_str(),
                                  held.names.window_title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                                  held.module, &held);
    if (!held.window)
        return fail("cannot create the window {}-siw: {}", settings.identifier,
                    system_message(GetLastError()));
    SetWindowLongPtrW(held.window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    // Windows does not tell a window which process sent it a message (WM_COPYDATA's wParam is
    // the sender's word, and the hand-over sends 0), so the receiver cannot check the sender's
    // user or program. What the system enforces, and this keeps: a process of a lower integrity
    // level (a sandboxed or low-rights one) cannot deliver WM_COPYDATA to a window whose
    // message filter does not allow it, and this window's never does, whatever the process-wide
    // filter says. Another user's processes reach the window only when they share this desktop
    // (started with "Run as"), and such a process cannot open this user's mutex.
    (void)ChangeWindowMessageFilterEx(held.window, WM_COPYDATA, MSGFLT_DISALLOW, nullptr);
    return GuardStart{.role = GuardRole::First, .guard = std::move(guard)};
}

} // namespace orlune::single_instance
