// SPDX-License-Identifier: MIT
// The single-instance guard and the scheme's registry entries on the system itself (under Wine
// in CI): the named mutex, the hidden receiving window and the copy-data hand-over between two
// processes; the keys under HKEY_CURRENT_USER read back.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h> // after windows.h, which it builds on

#include "services/deep_link/registration.h"
#include "base/wide_text.h"
#include "services/single_instance/instance_guard.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
/// The first argument that makes this program a launch under test rather than the tests.
const std::wstring kLaunchRole = L"--as-second-launch";
using single_instance::GuardRole;
using single_instance::Handoff;
using wide_text::to_utf8;
using wide_text::to_wide;

/// A per-test identifier: ctest runs the cases side by side in one Wine prefix.
std::string test_identifier() {
    // current_test_info() is null outside a running test, so this may be called only from a test
    // body or its fixture.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("io.orlune.wintest.") + info->name() + ".desktop";
}

// The client is looked for beside this program, so the build must put both executables in the same
// folder.
fs::path own_folder() {
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return fs::path(path).parent_path();
}

// ---- Single instance -----------------------------------------------------------------------

/// What the first instance received, and on which thread.
struct Inbox {
    // Filled in pairs: threads[i] is the thread on which received[i] arrived, as long as neither
    // list is cleared alone.
    std::vector<Handoff> received;
    std::vector<DWORD> threads;

    // The returned function keeps a pointer to this Inbox, so the Inbox must outlive the guard
    // that calls it. The tests declare it before the claim, and locals are destroyed in reverse
    // order.
    single_instance::Receiver receiver() {
        return [this](Handoff handoff, single_instance::Answer answer) {
            received.push_back(std::move(handoff));
            threads.push_back(GetCurrentThreadId());
            answer.send();
        };
    }
};

struct Launch {
    DWORD exit_code = 0;
    std::wstring program; ///< the launched program's path as it was started
};

/// Runs this thread's messages (the receiving window's) until `handle` is set; false when that
/// takes more than a minute.
bool wait_pumping(HANDLE handle) {
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &handle, FALSE, 60000, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0)
            return true;
        if (woke != WAIT_OBJECT_0 + 1)
            return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

/// Starts `program` with `arguments` in `directory`; the caller waits for it.
HANDLE start(const std::string& identifier, const std::wstring& program,
             const std::wstring& arguments, const fs::path& directory) {
    SetEnvironmentVariableW(L"ORLUNE_INSTANCE_ID", to_wide(identifier).c_str());
    std::wstring command = L"\"" + program + L"\"";
    if (!arguments.empty())
        command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        ADD_FAILURE() << "cannot start " << to_utf8(program) << ": " << GetLastError();
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

/// Runs `program` to its end, this thread's messages meanwhile. One still running after a
/// minute is stopped.
Launch run(const std::string& identifier, const std::wstring& program,
           const std::wstring& arguments, const fs::path& directory) {
    Launch launch{.exit_code = 9999, .program = program};
    HANDLE process = start(identifier, program, arguments, directory);
    if (!process)
        return launch;
    if (!wait_pumping(process)) {
        ADD_FAILURE() << "the launch did not end";
        TerminateProcess(process, 9999);
        WaitForSingleObject(process, INFINITE);
    }
    GetExitCodeProcess(process, &launch.exit_code);
    CloseHandle(process);
    return launch;
}

/// Another launch of this very program, as the second launch of an instance: it claims the
/// guard with its command line (see main below). Exit code 0 handed over, 10 independent,
/// 11 first, 12 failed.
Launch launch_client(const std::string& identifier, const std::wstring& arguments,
                     const fs::path& directory) {
    wchar_t self[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    return run(identifier, self, kLaunchRole + (arguments.empty() ? L"" : L" " + arguments),
               directory);
}

/// The other program (tests/windows/instance_client.cpp).
std::wstring other_program() { return (own_folder() / "instance_client.exe").wstring(); }

struct Names {
    std::wstring mutex, window_class, window_title;
};
// The guard's naming scheme, repeated here so that the tests can look for its objects from
// outside. The client builds the same "-sic" and "-siw" names for --copydata, so a changed suffix
// has to change there too.
Names names_of(const std::string& identifier) {
    return {to_wide(identifier + "-sim"), to_wide(identifier + "-sic"),
            to_wide(identifier + "-siw")};
}

// OpenMutexW does not create a missing mutex, so asking leaves the answer as it was. The handle
// must be closed at once, because a named mutex lives as long as one handle to it is open.
bool mutex_exists(const Names& names) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, names.mutex.c_str());
    if (mutex)
        CloseHandle(mutex);
    return mutex != nullptr;
}

TEST(InstanceGuardWindows, the_first_launch_holds_the_mutex_and_a_hidden_receiving_window) {
    const std::string identifier = test_identifier();
    const Names names = names_of(identifier);
    Inbox inbox;
    auto claimed =
        single_instance::InstanceGuard::claim({.identifier = identifier}, inbox.receiver());
    ASSERT_TRUE(claimed) << claimed.error().message;
    ASSERT_EQ(claimed->role, GuardRole::First);
    ASSERT_TRUE(claimed->guard);

    EXPECT_TRUE(mutex_exists(names));
    HWND window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
    ASSERT_NE(window, nullptr);
    // The system keeps WS_CLIPSIBLINGS on every top-level window; nothing else besides.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS},
              static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
    // WS_VISIBLE is set, so the hiding rests on these extended styles: no activation, no taskbar
    // button, and mouse input passed through. Only these four bits are compared; further ones may
    // be set.
    const DWORD hidden = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)) & hidden, hidden);
    // For a popup window GetParent returns the owner, so this checks that it has none.
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_EQ(GetMenu(window), nullptr);
    // The window belongs to the claiming thread, so messages from other processes are handled only
    // while that thread runs a message loop, as launch_client does.
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
}

TEST(InstanceGuardWindows, a_second_process_hands_over_its_directory_and_arguments_and_exits_0) {
    const std::string identifier = test_identifier();
    Inbox inbox;
    auto claimed =
        single_instance::InstanceGuard::claim({.identifier = identifier}, inbox.receiver());
    ASSERT_TRUE(claimed && claimed->role == GuardRole::First);

    const fs::path directory =
        fs::temp_directory_path() / (to_wide(identifier) + L" dir with space \u00e9");
    // CreateProcessW fails when the working directory does not exist. It can be removed only after
    // the client has ended, as a running process keeps its current directory in use.
    fs::create_directories(directory);
    // The client sees six arguments, its own path included: the quotes join "two words" and the
    // bare pair of quotes gives an empty one. "a|b" is then split on arrival, which makes the
    // seven expected below.
    const Launch launch = launch_client(
        identifier, L"orlune://clients/7 \"two words\" a|b \"\" caf\u00e9", directory);
    fs::remove_all(directory);

    EXPECT_EQ(launch.exit_code, 0u);
    ASSERT_EQ(inbox.received.size(), 1u);
    const Handoff& handoff = inbox.received[0];
    EXPECT_EQ(handoff.working_directory, to_utf8(directory.wstring()));
    // Split at every "|": an argument holding one arrives as two.
    const std::vector<std::string> expected = {
        to_utf8(launch.program), "orlune://clients/7", "two words", "a", "b", "", "caf\xc3\xa9"};
    EXPECT_EQ(handoff.arguments, expected);
    EXPECT_EQ(inbox.threads[0], GetCurrentThreadId()); // in this thread's message loop
}

TEST(InstanceGuardWindows, copy_data_with_another_tag_is_answered_1_and_ignored) {
    const std::string identifier = test_identifier();
    Inbox inbox;
    auto claimed =
        single_instance::InstanceGuard::claim({.identifier = identifier}, inbox.receiver());
    ASSERT_TRUE(claimed && claimed->role == GuardRole::First);

    const struct {
        const wchar_t* tag;
        std::size_t received_after;
    } cases[] = {{L"1543", 0},       {L"0", 0},          {L"1542", 1},
                 {L"4294967295", 1}, {L"4294968838", 1}, {L"1542", 2}}; // 0x1'00000606 too
    for (const auto& c : cases) {
        // Any program may send: the receiver is not told who sent it.
        const Launch launch = run(identifier, other_program(),
                                  std::wstring(L"--copydata ") + c.tag + L" w|prog|orlune://x", {});
        EXPECT_EQ(launch.exit_code, 1u) << to_utf8(c.tag);
        EXPECT_EQ(inbox.received.size(), c.received_after) << to_utf8(c.tag);
    }
    EXPECT_EQ(inbox.received.back(), (Handoff{"w", {"prog", "orlune://x"}}));
}

TEST(InstanceGuardWindows, a_payload_is_read_up_to_its_first_zero_and_never_past_its_length) {
    const std::string identifier = test_identifier();
    const Names names = names_of(identifier);
    Inbox inbox;
    auto claimed =
        single_instance::InstanceGuard::claim({.identifier = identifier}, inbox.receiver());
    ASSERT_TRUE(claimed && claimed->role == GuardRole::First);
    HWND window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
    ASSERT_NE(window, nullptr);

    // Sent from this thread, the window procedure sees this very buffer.
    char text[] = "w|a|b|past the length";
    // The text has 21 characters and a closing zero. With 5 bytes only "w|a|b" counts, and no zero
    // lies within that length, so a reader looking for one would run on and add "past the length".
    // With sizeof text, 22, the zero ends it. Empty data, null or not, still arrives as an empty
    // hand-over.
    const struct {
        void* data;
        DWORD bytes;
        Handoff expected;
    } cases[] = {
        {text, 5, {"w", {"a", "b"}}},
        {text, sizeof text, {"w", {"a", "b", "past the length"}}},
        {nullptr, 0, {"", {}}},
        {text, 0, {"", {}}},
    };
    for (const auto& c : cases) {
        COPYDATASTRUCT message{single_instance::kHandoffTag, c.bytes, c.data};
        inbox.received.clear();
        // Within one thread SendMessageW calls the window procedure directly, so the receiver has
        // run when it returns and no message loop is needed.
        EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message)), 1);
        ASSERT_EQ(inbox.received.size(), 1u) << c.bytes;
        EXPECT_EQ(inbox.received[0], c.expected) << c.bytes;
    }
}

TEST(InstanceGuardWindows, at_the_end_mutex_and_window_are_gone_and_the_next_launch_is_first) {
    const std::string identifier = test_identifier();
    const Names names = names_of(identifier);
    Inbox inbox;
    {
        // The inner block sets the lifetime: the guard goes away with `claimed` at its end, and
        // the checks after it must find nothing left.
        auto claimed =
            single_instance::InstanceGuard::claim({.identifier = identifier}, inbox.receiver());
        ASSERT_TRUE(claimed && claimed->role == GuardRole::First);
        EXPECT_EQ(launch_client(identifier, L"one", {}).exit_code, 0u);
    }
    EXPECT_FALSE(mutex_exists(names));
    EXPECT_EQ(FindWindowW(names.window_class.c_str(), names.window_title.c_str()), nullptr);
    // With nobody to hand over to, the client claims the first place itself and keeps "two", so
    // the inbox still holds only "one". Its mutex ends with its process, which leaves the place
    // free for the claim below.
    EXPECT_EQ(launch_client(identifier, L"two", {}).exit_code, 11u); // first
    ASSERT_EQ(inbox.received.size(), 1u);

    // And again in this process: the class was given back with the window.
    auto again =
        single_instance::InstanceGuard::claim({.identifier = identifier}, inbox.receiver());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->role, GuardRole::First);
}

TEST(InstanceGuardWindows, a_running_instance_without_its_window_yet_leaves_the_launch_on_its_own) {
    const std::string identifier = test_identifier();
    const Names names = names_of(identifier);
    // Stands for an instance caught between making its mutex and making its window: the name is
    // taken, but there is nobody to hand over to.
    HANDLE starting = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
    ASSERT_NE(starting, nullptr);
    Inbox inbox;
    auto claimed =
        single_instance::InstanceGuard::claim({.identifier = identifier}, inbox.receiver());
    ASSERT_TRUE(claimed) << claimed.error().message;
    EXPECT_EQ(claimed->role, GuardRole::Independent);
    // An independent launch holds no guard and, as the next check shows, makes no receiving
    // window.
    EXPECT_FALSE(claimed->guard);
    EXPECT_EQ(FindWindowW(names.window_class.c_str(), names.window_title.c_str()), nullptr);
    EXPECT_EQ(launch_client(identifier, L"x", {}).exit_code, 10u); // independent too
    ReleaseMutex(starting);
    CloseHandle(starting);
}

/// A window of the instance's class and title made by another program of this user (the
/// impostor of tests/windows/instance_client.cpp), running until it is stopped.
class Impostor {
public:
    explicit Impostor(const std::string& identifier)
        : m_identifier(identifier),
          m_ready(CreateEventW(nullptr, TRUE, FALSE, to_wide(identifier + "-impostor-ready").c_str())),
          m_stop(CreateEventW(nullptr, TRUE, FALSE, to_wide(identifier + "-impostor-stop").c_str())),
          m_process(start(identifier, other_program(), L"--impostor", {})) {}
    ~Impostor() {
        if (m_process) {
            SetEvent(m_stop);
            WaitForSingleObject(m_process, INFINITE);
            CloseHandle(m_process);
        }
        CloseHandle(m_ready);
        CloseHandle(m_stop);
    }
    bool ready() { return m_process && wait_pumping(m_ready); }
    /// Stops it; the number of copy-data messages its window received.
    DWORD received() {
        SetEvent(m_stop);
        EXPECT_TRUE(wait_pumping(m_process));
        DWORD count = 9999;
        GetExitCodeProcess(m_process, &count);
        CloseHandle(m_process);
        m_process = nullptr;
        return count;
    }

private:
    std::string m_identifier;
    HANDLE m_ready, m_stop, m_process;
};

TEST(InstanceGuardWindows, a_window_of_the_names_in_another_program_never_receives_a_launch) {
    // Any program of the desktop can make the window (and the mutex, before the program
    // starts). A launch sends only to a window of a process of this user that runs this
    // program's file; finding none, it runs on its own, as when the instance has no window yet.
    const struct {
        bool instance_running;
        DWORD launch_exit, delivered;
    } cases[] = {{false, 10, 0}, {true, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance_running ? "beside the running instance" : "alone");
        const std::string identifier = test_identifier() + (c.instance_running ? ".b" : ".a");
        Inbox inbox;
        std::optional<single_instance::GuardStart> first;
        if (c.instance_running) {
            auto claimed =
                single_instance::InstanceGuard::claim({.identifier = identifier}, inbox.receiver());
            ASSERT_TRUE(claimed && claimed->role == GuardRole::First);
            first.emplace(std::move(*claimed));
        }
        Impostor impostor(identifier);
        ASSERT_TRUE(impostor.ready());
        const Names names = names_of(identifier);
        if (!c.instance_running) { // the impostor's window is all there is
            ASSERT_NE(FindWindowW(names.window_class.c_str(), names.window_title.c_str()), nullptr);
        }

        EXPECT_EQ(launch_client(identifier, L"orlune://sign-in?code=secret", {}).exit_code,
                  c.launch_exit);
        if (!c.instance_running) { // and in this process too
            auto claimed =
                single_instance::InstanceGuard::claim({.identifier = identifier}, inbox.receiver());
            ASSERT_TRUE(claimed) << claimed.error().message;
            EXPECT_EQ(claimed->role, GuardRole::Independent);
        }
        EXPECT_EQ(impostor.received(), 0u);
        ASSERT_EQ(inbox.received.size(), c.delivered);
        if (c.delivered) {
            EXPECT_EQ(inbox.received[0].arguments.back(), "orlune://sign-in?code=secret");
        }
    }
}

// ---- Scheme registration -------------------------------------------------------------------

/// A REG_SZ value under HKEY_CURRENT_USER; none when it is missing.
std::optional<std::string> read_value(const std::string& key, const std::string& name) {
    // Read in two steps: the first call only asks for the size, the second fetches the text. A
    // value of another type than REG_SZ counts as missing.
    DWORD bytes = 0;
    const std::wstring wide_key = to_wide(key), wide_name = to_wide(name);
    // A null name selects the key's default value.
    const wchar_t* value = name.empty() ? nullptr : wide_name.c_str();
    if (RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring data(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), value, RRF_RT_REG_SZ, nullptr,
                     data.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // The size is in bytes and includes the closing zero: "abc" gives 8 bytes and 4 characters,
    // cut to 3 here. An empty value comes back as "", not as none, which the "URL Protocol" check
    // relies on.
    data.resize(wcsnlen(data.c_str(), data.size()));
    return to_utf8(data);
}

/// A per-test scheme, removed before and after the test.
class SchemeRegistryWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the test's name is cut, to 40 characters, so two tests of this fixture must differ
        // within their first 40 or they share a key.
        scheme =
            "orlune-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
                            .substr(0, 40);
        remove();
    }
    void TearDown() override { remove(); }
    // `scheme` must be set before this runs, as it names the one subtree to delete. A key that
    // does not exist is no error here; the result is ignored.
    void remove() const {
        RegDeleteTreeW(HKEY_CURRENT_USER, to_wide("Software\\Classes\\" + scheme).c_str());
    }

    // Shares its name with the namespace. In `scheme::Registration` the lookup before `::` passes
    // over variables, so both can be used in the tests.
    std::string scheme;
};

TEST_F(SchemeRegistryWindows, writes_three_keys_and_rewrites_them_for_a_moved_program) {
    deep_link_registration::Registration registration{
        .identifier = "io.orlune.wintest.desktop",
        .product_name = "orlune",
        .schemes = {scheme},
        .program_path = R"(\\?\C:\Program Files\orlune\orlune.exe)"};
    for (const std::string program :
         {R"(C:\Program Files\orlune\orlune.exe)", R"(D:\moved here\orlune.exe)"}) {
        if (program.starts_with("D:"))
            registration.program_path = program;
        ASSERT_TRUE(deep_link_registration::register_schemes(registration));
        const std::string base = "Software\\Classes\\" + scheme;
        EXPECT_EQ(read_value(base, ""), "URL:io.orlune.wintest.desktop protocol");
        EXPECT_EQ(read_value(base, "URL Protocol"), "");
        EXPECT_EQ(read_value(base + "\\DefaultIcon", ""), program + ",0");
        EXPECT_EQ(read_value(base + "\\shell\\open\\command", ""), "\"" + program + "\" \"%1\"");
    }
}

TEST_F(SchemeRegistryWindows, without_a_path_the_running_program_is_registered) {
    ASSERT_TRUE(deep_link_registration::register_schemes(
        {.identifier = "io.orlune.wintest.desktop", .schemes = {scheme}}));
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    EXPECT_EQ(read_value("Software\\Classes\\" + scheme + "\\shell\\open\\command", ""),
              "\"" + to_utf8(path) + "\" \"%1\"");
}

TEST_F(SchemeRegistryWindows, a_key_that_cannot_be_made_stops_there_and_keeps_what_was_written) {
    // A key name longer than the registry allows (255 characters).
    const std::string too_long(300, 'x');
    auto registered =
        deep_link_registration::register_schemes({.identifier = "io.orlune.wintest.desktop",
                                                  .schemes = {scheme, too_long},
                                                  .program_path = R"(C:\o.exe)"});
    ASSERT_FALSE(registered);
    EXPECT_TRUE(registered.error().message.starts_with(
        "cannot create HKEY_CURRENT_USER\\Software\\Classes\\xxx"))
        << registered.error().message;
    EXPECT_EQ(read_value("Software\\Classes\\" + scheme + "\\DefaultIcon", ""), "C:\\o.exe,0");
}

} // namespace
} // namespace orlune

/// The tests, or, with kLaunchRole first, a second launch: it claims the guard with its own
/// command line (that argument left out) and ends with its role's code.
int main(int argc, char** argv) {
    using orlune::single_instance::GuardRole;
    int count = 0;
    std::vector<std::string> arguments;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            if (i != 1 || wide[i] != orlune::kLaunchRole)
                arguments.push_back(orlune::wide_text::to_utf8(wide[i]));
        LocalFree(wide);
    }
    if (count < 2 || static_cast<int>(arguments.size()) == count) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const char* identifier = std::getenv("ORLUNE_INSTANCE_ID");
    if (!identifier)
        return 2;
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
