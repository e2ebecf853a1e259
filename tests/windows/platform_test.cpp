// SPDX-License-Identifier: MIT
// What the program asks of Windows itself, checked on the system (under Wine in CI): the
// per-user folders, the log file's place and size rule, and the installer command lines as a
// started program receives them.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include "base/log.h"
#include "base/paths.h"
#include "services/log/log_service.h"
#include "services/update/installer.h"
#include "services/update/platform.h"
#include "services/update/self_update_policy.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string utf8(const fs::path& path) { return update::path_to_utf8(path); }

// Binary mode keeps the bytes as they are, so the search for carriage returns sees what was
// written. A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// ---- Per-user folders ----------------------------------------------------------------------

TEST(KnownFolders, each_kind_is_its_application_data_folder) {
    // Only Config lies in the roaming folder; the other three kinds share the local one. Just the
    // end of each path is compared, because the part before it depends on the user.
    const struct {
        paths::UserFolder kind;
        std::string suffix;
    } cases[] = {
        {paths::UserFolder::Config, "\\AppData\\Roaming"},
        {paths::UserFolder::State, "\\AppData\\Local"},
        {paths::UserFolder::Data, "\\AppData\\Local"},
        {paths::UserFolder::Cache, "\\AppData\\Local"},
    };
    for (const auto& c : cases) {
        auto folder = paths::user_folder(c.kind);
        ASSERT_TRUE(folder) << folder.error().message;
        const std::string text = utf8(*folder);
        EXPECT_TRUE(text.ends_with(c.suffix)) << text << " does not end in " << c.suffix;
        EXPECT_TRUE(fs::is_directory(*folder)) << text;
    }
}

TEST(KnownFolders, the_log_folder_is_under_local_application_data) {
    auto logs = paths::log_folder("io.orlune.desktop");
    ASSERT_TRUE(logs) << logs.error().message;
    EXPECT_TRUE(utf8(*logs).ends_with("\\AppData\\Local\\io.orlune.desktop\\logs")) << utf8(*logs);
}

// ---- The log file --------------------------------------------------------------------------

/// A per-test identifier, so cases never share a folder.
std::string test_identifier() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("io.orlune.wintest.") + info->name() + ".desktop";
}

TEST(LogFile, the_program_logs_to_its_local_application_data_folder) {
    const std::string identifier = test_identifier();
    ASSERT_TRUE(paths::log_folder(identifier));
    const fs::path folder = *paths::log_folder(identifier);
    fs::remove_all(folder.parent_path());

    auto started = log_service::start_logging(identifier, "orlune");
    ASSERT_TRUE(started) << started.error().message;
    ORLUNE_LOG(Info, "orlune_desktop_lib", "Starting {} ({}) -> {}", "orlune", "production",
               "https://app.orlune.io");

    const fs::path file = folder / "orlune.log";
    EXPECT_TRUE(utf8(file).ends_with("\\AppData\\Local\\" + identifier + "\\logs\\orlune.log"));
    const std::string contents = read_all(file);
    EXPECT_NE(contents.find("[INFO][orlune_desktop_lib] Starting orlune (production) -> https://app.orlune.io\n"),
              std::string::npos)
        << contents;
    // One line feed per line, no carriage return, whatever the platform.
    EXPECT_EQ(contents.find('\r'), std::string::npos);
}

TEST(LogFile, keeps_to_forty_thousand_bytes) {
    // One record whose line is `line` bytes long, written after a file of `existing` bytes.
    const std::string message(60, 'm');
    const std::string line = log_service::format_line(std::chrono::system_clock::now(),
                                                     log::Level::Info, "t", message);
    const std::uint64_t limit = log_service::kMaxFileBytes;
    const struct {
        const char* name;
        std::uint64_t existing;
        std::uint64_t expected_size;
    } cases[] = {
        {"empty", 0, line.size()},
        {"room for the line exactly", limit - line.size(), limit},
        {"one byte short of room: started anew", limit - line.size() + 1, line.size()},
        {"at the limit already: started anew at start", limit, line.size()},
        {"over the limit already", limit + 10, line.size()},
    };
    const fs::path folder = *paths::log_folder(test_identifier());
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / "orlune.log", std::ios::binary) << std::string(c.existing, 'x');
        auto service = log_service::LogService::create(
            {.folder = folder, .file_name = "orlune.log", .console = nullptr,
             .clock = [] { return std::chrono::system_clock::now(); }});
        ASSERT_TRUE(service) << service.error().message;
        service->get()->write(log::Record{.level = log::Level::Info, .target = "t", .message = message});
        service->reset();
        EXPECT_EQ(fs::file_size(folder / "orlune.log"), c.expected_size) << c.name;
    }
}

TEST(LogFile, a_folder_that_cannot_be_made_fails_naming_it) {
    const std::string identifier = test_identifier();
    const fs::path base = paths::app_folder(paths::UserFolder::State, identifier).value();
    fs::remove_all(base);
    std::ofstream(base) << "a file where the folder should be";
    auto service = log_service::LogService::create({.folder = base / "logs", .file_name = "orlune.log"});
    ASSERT_FALSE(service);
    EXPECT_NE(service.error().message.find(utf8(base)), std::string::npos) << service.error().message;
    fs::remove(base);
}

// ---- Installer command lines ---------------------------------------------------------------

/// The test child (argv_echo.exe, beside this program).
fs::path child_program() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / "argv_echo.exe";
}

/// Starts `command` as the updater does and returns what the child saw.
json launch_and_read(const update::InstallerCommand& command) {
    // The process id keeps test programs running side by side from reading each other's reports.
    const fs::path report = fs::temp_directory_path() /
                            ("orlune-argv-" + std::to_string(GetCurrentProcessId()) + ".json");
    // Successive launches use the same name, so an old report left here would be taken for the new
    // child's answer.
    fs::remove(report);
    SetEnvironmentVariableW(L"ORLUNE_ARGV_ECHO_FILE", report.c_str());
    // ASSERT_TRUE cannot be used in a function that returns a value. After a failed launch the
    // loop below therefore still waits its full 60 seconds and the result is null.
    auto launched = update::launch_installer(command);
    EXPECT_TRUE(launched) << launched.error().message;
    // The child writes its report in one rename: wait until it is there and complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json seen;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(report)) {
            // With exceptions off, text that is not valid JSON gives a discarded value instead of
            // throwing. That is not an object, so the loop tries again.
            seen = json::parse(read_all(report), nullptr, /*allow_exceptions=*/false);
            if (seen.is_object()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fs::remove(report);
    // A discarded value becomes a plain null, so callers need only check is_object().
    return seen.is_object() ? seen : json();
}

/// The program's own arguments that the installer must hand back, one per case (the program
/// path first, as the process has them; it is not handed back).
const std::vector<std::vector<std::string>> kProcessArguments = {
    {},
    {"orlune://clients/42?tab=seo"},
    {"with space", "--flag=1"},
    {"quote\"inside", "trailing\\", "both \\\" here\\"},
    {"", "/slash", "tab\there"},
    {"-k=a b", "h\xC3\xA9llo w\xC3\xB6rld"},
};

TEST(InstallerCommandLine, nsis_arguments_reach_the_installer_as_given) {
    for (const auto& process_args : kProcessArguments) {
        std::vector<std::string> own = {"C:\\Program Files\\orlune\\orlune.exe"};
        own.insert(own.end(), process_args.begin(), process_args.end());
        const auto command = update::nsis_command(child_program(), update::InstallMode::Passive, own, {});
        const json seen = launch_and_read(command);
        ASSERT_TRUE(seen.is_object()) << "the child did not report";
        // The installer's own switches come first and the program's arguments follow /ARGS,
        // without the program path in own[0]. For the empty case the list ends at /ARGS.
        std::vector<std::string> expected = {"/P", "/R", "/UPDATE", "/ARGS"};
        expected.insert(expected.end(), process_args.begin(), process_args.end());
        // Two views of one launch: the arguments as the child split them, which shows that quotes,
        // trailing backslashes and empty strings survive, and then the raw line as it was joined.
        EXPECT_EQ(seen["argv"].get<std::vector<std::string>>(), expected) << seen["raw"];
        EXPECT_EQ(seen["line"].get<std::string>(), command.joined_args());
    }
}

TEST(InstallerCommandLine, the_msi_command_line_reaches_the_program_unchanged) {
    // The package need not exist: msiexec is not run, and only the text of its path is compared.
    const fs::path package = fs::temp_directory_path() / "orlune-1.0.2-updater-abcdef" / "orlune-1.0.2-installer.msi";
    for (const auto& process_args : kProcessArguments) {
        std::vector<std::string> own = {"C:\\Program Files\\orlune\\orlune.exe"};
        own.insert(own.end(), process_args.begin(), process_args.end());
        // The Windows folder is passed in, so the expected msiexec path does not depend on the
        // machine.
        const auto msi = update::msi_command(package, update::InstallMode::Passive, own, {},
                                             std::string("C:\\windows"));
        EXPECT_EQ(msi.program, "C:\\windows\\System32\\msiexec.exe");
        // The same arguments, given to the test child instead of msiexec.
        const json seen = launch_and_read({update::path_to_utf8(child_program()), msi.args});
        ASSERT_TRUE(seen.is_object()) << "the child did not report";
        // The raw line is compared whole, so it also covers the arguments after the first five,
        // which are not checked one by one.
        EXPECT_EQ(seen["line"].get<std::string>(), msi.joined_args());
        const auto argv = seen["argv"].get<std::vector<std::string>>();
        // Must stop the test when it fails, because argv[4] is read below.
        ASSERT_GE(argv.size(), 5u);
        EXPECT_EQ(argv[0], "/i");
        EXPECT_EQ(argv[1], update::path_to_utf8(package));
        EXPECT_EQ(argv[2], "/passive");
        EXPECT_EQ(argv[3], "/promptrestart");
        EXPECT_EQ(argv[4], "AUTOLAUNCHAPP=True");
    }
}

// ---- The machine's self-update facts ---------------------------------------------------------

namespace policy_facts {

// A product name of this test's own, so that the keys it writes under HKEY_LOCAL_MACHINE are
// nobody else's.
constexpr wchar_t kProduct[] = L"orlune-platform-test";

void set_dword(const std::wstring& key, DWORD value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"AllowSelfUpdate", REG_DWORD, &value,
                              sizeof value), ERROR_SUCCESS);
}

void set_text(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))), ERROR_SUCCESS);
}

std::wstring this_program_folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path().wstring();
}

} // namespace policy_facts

TEST(SelfUpdatePolicyFacts, read_from_the_machine_policy_and_the_per_machine_record) {
    using namespace policy_facts;
    const std::wstring policy = std::wstring(L"SOFTWARE\\Policies\\") + kProduct;
    const std::wstring record = std::wstring(L"SOFTWARE\\") + kProduct;
    const std::string product = "orlune-platform-test";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, policy.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, record.c_str());

    auto facts = update::self_update_policy_facts(product);
    EXPECT_FALSE(facts.allow_self_update);
    EXPECT_FALSE(facts.machine_install);

    // The per-machine package's record naming another folder, then this program's (as the MSI
    // writes [INSTALLDIR]: with a trailing backslash, in other letter case).
    set_text(record, L"InstallLocation", L"C:\\Program Files\\orlune\\");
    EXPECT_FALSE(update::self_update_policy_facts(product).machine_install);
    std::wstring folder = this_program_folder();
    CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
    set_text(record, L"InstallLocation", folder + L"\\");
    EXPECT_TRUE(update::self_update_policy_facts(product).machine_install);

    // The policy value as a DWORD; a value of another type counts as not set.
    for (const DWORD value : {0u, 1u}) {
        set_dword(policy, value);
        facts = update::self_update_policy_facts(product);
        ASSERT_TRUE(facts.allow_self_update);
        EXPECT_EQ(*facts.allow_self_update, value);
    }
    set_text(policy, L"AllowSelfUpdate", L"0");
    EXPECT_FALSE(update::self_update_policy_facts(product).allow_self_update);

    RegDeleteTreeW(HKEY_LOCAL_MACHINE, policy.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, record.c_str());
}

} // namespace
} // namespace orlune
