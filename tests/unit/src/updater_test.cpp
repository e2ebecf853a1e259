// SPDX-License-Identifier: MIT
// The whole update task against a loopback HTTPS server: the log lines a user's log shows, the
// files written to the temporary folder, the installer started and the exit that follows.
#include "src/updater/updater.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "services/update/url_check.h"
#include "tests/support/update_fixture.h"

namespace orlune::updater {
namespace {

using nlohmann::json;
using testing::SignatureForm;

// Runs check_and_install_update() with real requests and real files but a host that merely
// records. A test publishes a package and its manifest, adjusts the settings or facts, calls
// run(), and then compares the log, the recorded host calls, the notices and the temporary folder.
// The server is shared by the whole suite, and its routes stay as the last test left them, so each
// test sets the routes it needs. Tests that loop over cases must renew the log capture, and often
// the fixture's state, between runs.
constexpr std::string_view kTarget = "orlune_desktop_lib::updater";
// warned_error() insists on this prefix and cuts it off, so the tables below hold the error text
// alone.
constexpr std::string_view kWarnPrefix =
    "Update check failed (expected until the updater is configured): ";

// What the host was asked to do, in order.
struct HostRecord {
    // Filled by the callbacks set in SetUp(). The order matters: a started installer gives launch,
    // cleanup, exit 0, so the clean-up comes after the installer is known to run and before the
    // exit.
    std::vector<std::string> events;
    std::vector<update::InstallerCommand> launched;
};

// The exit and restart callbacks return to the task instead of ending the program, so a test can
// look at what happened afterwards. GoogleTest builds a new fixture for each test, which empties
// the record, the notices and the temporary folder; the server alone lives on.
class UpdaterTest : public ::testing::Test {
  protected:
    // Variables inherited from the developer's shell would change the results: a proxy could take
    // the loopback requests elsewhere, while SYSTEMROOT, APPIMAGE and APPDIR influence the
    // installer's path and the AppImage check. Tests that need one of these set it themselves and
    // remove it again.
    static void SetUpTestSuite() {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
              "NO_PROXY", "SYSTEMROOT", "APPIMAGE", "APPDIR"})
            ::unsetenv(name);
        s_server = new testing::UpdateServer();
    }
    static void TearDownTestSuite() { delete s_server; }

    // Several tests also call this between their cases to undo changes to the settings, facts and
    // host. It does not touch m_record, m_notices, m_log or the files in m_temp; a loop that
    // compares those has to clear them itself or allow for what is left.
    void SetUp() override {
        // The server's request record is a file that outlives a test. Removing it makes requests()
        // count from here, so a test can expect an exact number.
        std::filesystem::remove(s_server->folder() / "requests.jsonl");
        // The server's certificate comes from a test authority, which the client has to be told to
        // accept through extra_ca_file.
        m_settings = update::UpdaterSettings{.endpoints = {s_server->url("/latest.json")},
                                             .public_key = s_server->public_key_base64(),
                                             .extra_ca_file = s_server->ca_file().string()};
        // The facts describe a Windows build whatever system runs the test, so the NSIS path can
        // be followed here. The second argument contains a space on purpose: it shows how
        // arguments are quoted for the installer.
        m_facts = update::BuildFacts{
            .current_version = "1.0.1",
            .app_name = "orlune",
            .os_name = "windows",
            .arch_name = "x86_64",
            .installer_kind = update::InstallerKind::Nsis,
            .process_args = {"C:\\Program Files\\orlune\\orlune.exe", "orlune://open/a b"}};
        m_host.run_exit_cleanup = [this] {
            m_record.events.push_back("cleanup");
        };
        m_host.exit_process = [this](int code) {
            m_record.events.push_back("exit " + std::to_string(code));
        };
        m_host.restart = [this] {
            m_record.events.push_back("restart");
        };
        // The attempt is recorded before the result is returned, so "launch" in the events does
        // not mean that the installer started. Set m_launch_result to a failure to test that case.
        m_host.launch_installer = [this](const update::InstallerCommand& command) -> Result<void> {
            m_record.events.push_back("launch");
            m_record.launched.push_back(command);
            return m_launch_result;
        };
        m_host.temp_root = m_temp.path();
        m_host.notice = [this](const UpdateNotice& notice) {
            m_notices.push_back(describe(notice));
        };
    }

    // Turns a notice into one comparable line, with the version and reason for the kinds where the
    // tests check them. There is no default label, so a compiler that warns about unhandled
    // enumerators can point out a new kind.
    static std::string describe(const UpdateNotice& notice) {
        switch (notice.kind) {
        case UpdateNotice::Kind::UpToDate: return "up to date";
        case UpdateNotice::Kind::CheckFailed: return "check failed: " + notice.reason;
        case UpdateNotice::Kind::Updating: return "updating to " + notice.version;
        case UpdateNotice::Kind::Available: return notice.version + " available: " + notice.reason;
        case UpdateNotice::Kind::InstallFailed: return "not installed " + notice.version + ": " + notice.reason;
        case UpdateNotice::Kind::Reopening: return "reopening";
        case UpdateNotice::Kind::Managed: return "managed: " + notice.reason;
        }
        return "?";
    }

    // Publishes `package` as release `version`: the package at /package, signed with the
    // release key (or the other one), and a flat manifest at /latest.json.
    std::string publish(const std::string& version, std::string_view package,
                        SignatureForm form = SignatureForm::Prehashed, bool other_key = false,
                        json package_route = json::object()) {
        // The file has to be written before it is signed, because the signature is made over the
        // bytes on disk. The server later serves this same file, which lets a test overwrite it
        // after signing.
        const auto file = s_server->put_file("package.bin", package);
        // The signed comment names the file "package", which must equal the last part of the
        // package's address, and the version, which must equal the manifest's. Changing the
        // route's name without this text would make every install fail.
        const std::string signature =
            s_server->sign(file, form, testing::release_comment("package", version), other_key);
        // The caller's options for serving the package, such as pieces or close_after, are kept
        // and the file is added to them.
        package_route["body_file"] = file.string();
        s_server->route("/package", package_route);
        s_server->route("/latest.json", {{"body", json{{"version", version},
                                                       {"url", s_server->url("/package")},
                                                       {"signature", signature}}
                                                      .dump()}});
        return signature;
    }

    void run() { check_and_install_update(m_host, m_settings, m_facts); }

    // Holds the task's own lines only. Those of the update library are logged under orlune_update
    // and have to be asked for separately.
    std::vector<std::string> lines() const { return m_log->messages(kTarget); }

    // The one warn line's error text; fails the test unless there is exactly one, at the end.
    std::string warned_error() const {
        // Takes the lines of all targets, so a second warning from the library would be counted
        // too. Lines at error level are not counted.
        const auto all = m_log->lines();
        std::vector<std::string> warnings;
        for (const auto& line : all)
            if (line.level == log::Level::Warn)
                warnings.push_back(line.message);
        EXPECT_EQ(warnings.size(), 1u);
        // EXPECT_EQ above does not stop the function, so an empty list must be left here before
        // its first element is read.
        if (warnings.empty())
            return "(no warn line)";
        EXPECT_EQ(all.back().level, log::Level::Warn);
        EXPECT_EQ(all.back().target, kTarget);
        EXPECT_TRUE(warnings[0].starts_with(kWarnPrefix)) << warnings[0];
        return warnings[0].substr(kWarnPrefix.size());
    }

    // The two leading letters mark the content as a Windows program. They count towards the size:
    // 300 gives them plus 298 filler bytes. A size below 2 would wrap round in the subtraction.
    static std::string installer_bytes(std::size_t size = 300) {
        return "MZ" + std::string(size - 2, 'i');
    }

    // A fresh capture of the log (one sink may be installed at a time).
    void reset_log() {
        m_log.reset();
        m_log.emplace();
    }

    // Created together with the fixture, so lines logged before the test body runs are captured as
    // well.
    std::optional<testing::LogCapture> m_log{std::in_place};
    testing::TempFolder m_temp;
    update::UpdaterSettings m_settings;
    update::BuildFacts m_facts;
    UpdateHost m_host;
    HostRecord m_record;
    std::vector<std::string> m_notices; // what the user was told, in order
    // Success unless a test assigns a failure. SetUp() does not reset it.
    Result<void> m_launch_result;
    static testing::UpdateServer* s_server;
};

testing::UpdateServer* UpdaterTest::s_server = nullptr;

TEST_F(UpdaterTest, no_update_for_equal_lower_or_v_prefixed_equal_versions) {
    for (const std::string version :
         {"1.0.1", "v1.0.1", "vv1.0.1", "1.0.0", "0.9.9", "1.0.1-rc.1"}) {
        reset_log();
        publish(version, installer_bytes());
        run();
        EXPECT_EQ(lines(), std::vector<std::string>{"No update available"}) << version;
    }
    // The requests of all six runs are still in the record, since SetUp() ran once. None of them
    // may be for the package.
    for (const json& request : s_server->requests())
        EXPECT_EQ(request["path"], "/latest.json");
    EXPECT_TRUE(m_record.events.empty());
}

// A 204 is a final answer and not a failure, so the search ends there. The second endpoint proves
// it: asking it would make two requests.
TEST_F(UpdaterTest, status_204_means_no_update) {
    s_server->route("/latest.json", {{"status", 204}});
    m_settings.endpoints.push_back(s_server->url("/never-asked"));
    run();
    EXPECT_EQ(lines(), std::vector<std::string>{"No update available"});
    EXPECT_EQ(s_server->requests().size(), 1u);
}

TEST_F(UpdaterTest, status_404_logs_the_error_then_the_warn_line) {
    s_server->route("/latest.json", {{"status", 404}, {"body", "nope"}});
    run();
    // The lines of every target are needed here, because the three come from two sources: the
    // library reports the status, and the task then adds its one warning.
    const auto all = m_log->lines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].message, "checking for updates " + s_server->url("/latest.json"));
    EXPECT_EQ(all[1].level, log::Level::Error);
    EXPECT_EQ(all[1].target, "orlune_update");
    EXPECT_EQ(all[1].message, "update endpoint did not respond with a successful status code");
    EXPECT_EQ(warned_error(), "Could not fetch a valid release JSON from the remote");
}

// The runs share one fixture, so the notices are cleared by hand before each later run.
TEST_F(UpdaterTest, the_user_is_told_each_outcome_once) {
    using Notices = std::vector<std::string>;
    s_server->route("/latest.json", {{"status", 204}});
    run();
    EXPECT_EQ(m_notices, Notices{"up to date"});

    m_notices.clear();
    s_server->route("/latest.json", {{"status", 500}, {"body", "down"}});
    run();
    EXPECT_EQ(m_notices, Notices{"check failed: Could not fetch a valid release JSON from the remote"});

    // A failure after a release was found is the update's, with its version.
    m_notices.clear();
    const std::string package = installer_bytes(2000);
    // The package is signed with a key that does not match the configured one. The first notice
    // still appears, because the user is told of the update before the download, and the signature
    // is checked after it.
    publish("1.0.2", package, SignatureForm::Prehashed, /*other_key=*/true);
    run();
    EXPECT_EQ(m_notices, (Notices{"updating to 1.0.2",
                                  "not installed 1.0.2: The signature was created with a different "
                                  "key than the one provided"}));

    // Installed: the exit that follows is the host's to announce.
    m_notices.clear();
    publish("1.0.2", package);
    run();
    EXPECT_EQ(m_notices, Notices{"updating to 1.0.2"});
    // The events were never cleared, so this also proves that the three runs before the last one
    // launched nothing and did not exit.
    EXPECT_EQ(m_record.events, (std::vector<std::string>{"launch", "cleanup", "exit 0"}));
}

// An endpoint that starts with a slash is a path on the test server and gets its address in front;
// others are used as written. prefix_only is for errors whose ending comes from a library and may
// differ between its versions.
TEST_F(UpdaterTest, check_failures_give_their_text_in_the_warn_line) {
    const std::string package_url = s_server->url("/package");
    struct Case {
        std::string name;
        std::vector<std::string> endpoints;
        std::string body; // served at /latest.json
        std::string error;
        bool prefix_only = false;
    };
    // The space in the host makes the address invalid. The placeholder is filled in before
    // parsing, so the expected message is the one for windows.json.
    const std::string bad_url = "https://exa mple.test/{{target}}.json";
    // Some bodies are written as raw text because a json object holds a key once and could not
    // express a duplicate. "name" is accepted in place of "version", so a manifest with both
    // counts as giving the version twice.
    const std::vector<Case> cases = {
        {"no endpoints", {}, "", "Updater does not have any endpoints set."},
        {"URL does not parse",
         {bad_url},
         "",
         update::parse_absolute_url("https://exa mple.test/windows.json").error().message},
        {"request failed",
         {"https://127.0.0.1:1/latest.json"},
         "",
         "error sending request for url (https://127.0.0.1:1/latest.json): ",
         true},
        {"not JSON", {"/latest.json"}, "<html>", "error decoding response body: ", true},
        {"missing version",
         {"/latest.json"},
         json{{"url", package_url}, {"signature", "s"}}.dump(),
         "missing field `version`"},
        {"version and name",
         {"/latest.json"},
         R"({"version":"1.0.2","name":"1.0.2","url":")" + package_url + R"(","signature":"s"})",
         "duplicate field `version`"},
        {"duplicate url",
         {"/latest.json"},
         R"({"version":"1.0.2","url":"a","url":")" + package_url + R"(","signature":"s"})",
         "duplicate field `url`"},
        {"no url",
         {"/latest.json"},
         R"({"version":"1.0.2","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"no signature",
         {"/latest.json"},
         json{{"version", "1.0.2"}, {"url", package_url}}.dump(),
         "the `signature` field was not set on the updater response"},
        {"bad pub_date",
         {"/latest.json"},
         json{{"version", "1.0.2"},
              {"pub_date", "2026-13-01T00:00:00Z"},
              {"url", package_url},
              {"signature", "s"}}
             .dump(),
         "invalid value for `pub_date`: the 'month' component was out of range"},
        {"no platform key",
         {"/latest.json"},
         json{{"version", "1.0.2"},
              {"platforms", {{"windows-x86_64-msi", {{"url", package_url}, {"signature", "s"}}}}}}
             .dump(),
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
         "found in the response `platforms` object"},
    };
    for (const Case& c : cases) {
        reset_log();
        s_server->route("/latest.json", {{"body", c.body}});
        // The list from SetUp() or the case before is dropped first; otherwise the "no endpoints"
        // case would still have one to ask.
        m_settings.endpoints.clear();
        for (const std::string& endpoint : c.endpoints)
            m_settings.endpoints.push_back(endpoint.starts_with("/") ? s_server->url(endpoint)
                                                                     : endpoint);
        run();
        const std::string error = warned_error();
        if (c.prefix_only)
            EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
        else
            EXPECT_EQ(error, c.error) << c.name;
    }
    // Checked once after the loop, which is enough: events add up over the cases, so a launch or
    // exit in any of them would show here.
    EXPECT_TRUE(m_record.events.empty());
}

// publish() writes flat manifests, so this one is built by hand. It also covers "name" as the
// version and the legacy signature form. The address at the top level leads nowhere, so the
// install succeeds only if the platform's entry is the one used.
TEST_F(UpdaterTest, per_platform_manifest_falls_back_to_the_key_without_installer) {
    const auto file = s_server->put_file("package.bin", installer_bytes());
    s_server->route("/package", {{"body_file", file.string()}});
    s_server->route(
        "/latest.json",
        {{"body", json{{"name", "1.0.2"},
                       {"url", "https://ignored.test/top.exe"},
                       {"platforms",
                        {{"windows-x86_64",
                          {{"url", s_server->url("/package")},
                           {"signature", s_server->sign(file, SignatureForm::Legacy,
                                                        testing::release_comment("package", "1.0.2"))}}},
                         {"linux-x86_64", {{"url", "https://x.test/l"}, {"signature", "s"}}}}}}
                      .dump()}});
    run();
    // Both searches have to be logged: the key with the installer kind is absent from the
    // manifest, and the lookup then goes on to the plain system and processor key.
    const auto searched = m_log->messages("orlune_update");
    EXPECT_NE(std::find(searched.begin(), searched.end(),
                        "Searching for updater target 'windows-x86_64-nsis' in release data"),
              searched.end());
    EXPECT_NE(std::find(searched.begin(), searched.end(),
                        "Searching for updater target 'windows-x86_64' in release data"),
              searched.end());
    EXPECT_EQ(m_record.events, (std::vector<std::string>{"launch", "cleanup", "exit 0"}));
}

TEST_F(UpdaterTest, progress_lines_with_a_content_length) {
    // The delay keeps the pieces apart. Sent together, they could arrive in one read and give
    // fewer progress lines. The lines show running totals, not the size of each piece.
    publish("1.0.2", installer_bytes(300), SignatureForm::Prehashed, false,
            {{"pieces", {100, 100, 100}}, {"delay", 0.05}});
    run();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Update 1.0.2 available; downloading",
                           "Downloading update: 100/300 bytes",
                           "Downloading update: 200/300 bytes",
                           "Downloading update: 300/300 bytes",
                           "Update downloaded; installing",
                       }));
}

TEST_F(UpdaterTest, progress_lines_without_a_content_length) {
    // A chunked response announces no size, so the lines leave out the total. The second one says
    // 300 because it adds 250 to the 50 already received.
    publish("1.0.2", installer_bytes(300), SignatureForm::Prehashed, false,
            {{"chunked", true}, {"pieces", {50, 250}}, {"delay", 0.05}});
    run();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Update 1.0.2 available; downloading",
                           "Downloading update: 50 bytes",
                           "Downloading update: 300 bytes",
                           "Update downloaded; installing",
                       }));
}

TEST_F(UpdaterTest, nsis_installer_is_written_started_and_then_the_program_exits) {
    const std::string package = installer_bytes(4000);
    publish("1.0.2", package);
    run();
    EXPECT_EQ(lines().back(), "Update downloaded; installing");
    EXPECT_EQ(m_record.events, (std::vector<std::string>{"launch", "cleanup", "exit 0"}));

    // The listing includes folders, so one folder and the installer inside it make two entries,
    // the folder first.
    const auto files = testing::list_files(m_temp.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].starts_with("orlune-1.0.2-updater-")) << files[0];
    // The folder's name ends in six characters that vary from run to run. Only their number can be
    // checked, and the later lines take the real name from the listing.
    EXPECT_EQ(files[0].size(), std::string("orlune-1.0.2-updater-").size() + 6);
    EXPECT_EQ(files[1], files[0] + "/orlune-1.0.2-installer.exe");
    EXPECT_EQ(testing::read_file(m_temp.path() / files[1]), package);

    ASSERT_EQ(m_record.launched.size(), 1u);
    EXPECT_EQ(m_record.launched[0].program, (m_temp.path() / files[1]).string());
    // The first process argument is the program's own path and is not passed on. The second is
    // quoted because of its space, so that it reaches the relaunched program as one argument.
    EXPECT_EQ(m_record.launched[0].args,
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "\"orlune://open/a b\""}));
}

// The clean-up and the exit depend on a successful launch. Without that condition the user would
// lose the running program and get no new one.
TEST_F(UpdaterTest, installer_that_does_not_start_leaves_the_program_running) {
    publish("1.0.2", installer_bytes());
    m_launch_result = fail("cannot start the installer C:\\t\\orlune-1.0.2-installer.exe: "
                           "Access is denied.");
    run();
    EXPECT_EQ(warned_error(),
              "cannot start the installer C:\\t\\orlune-1.0.2-installer.exe: Access is denied.");
    EXPECT_EQ(m_record.events, std::vector<std::string>{"launch"}); // no clean-up, no exit
}

TEST_F(UpdaterTest, zip_holding_an_msi_starts_msiexec) {
    ::setenv("SYSTEMROOT", "C:\\Windows", 1);
    // The text file comes first in the archive, so taking the first entry as the installer would
    // fail here.
    publish("1.0.2", testing::make_zip({{"notes.txt", "n"}, {"orlune.msi", "\xD0\xCF\x11\xE0"}}));
    // The value after -k= has a space and needs quotes, but the whole property is quoted already.
    // The inner quotes are therefore doubled: -k=a b becomes "-k=""a b""".
    m_facts.process_args = {"orlune.exe", "-k=a b"};
    run();
    ::unsetenv("SYSTEMROOT");
    // The last log line is printed on failure because it holds the reason why nothing was
    // launched.
    ASSERT_EQ(m_record.launched.size(), 1u) << (m_log->lines().back().message);
    const auto files = testing::list_files(m_temp.path());
    // Three entries: the updater folder and both files of the archive, so the text file is
    // unpacked too although it is not used.
    ASSERT_EQ(files.size(), 3u);
    const std::string msi = (m_temp.path() / files[0] / "orlune.msi").string();
    EXPECT_EQ(m_record.launched[0].program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(m_record.launched[0].joined_args(),
              "/i \"" + msi +
                  "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"-k=\"\"a b\"\"\"");
    EXPECT_EQ(m_record.events, (std::vector<std::string>{"launch", "cleanup", "exit 0"}));
}

// The tampering happens after publish() has signed, so the signature is genuine for the old
// content and wrong for what is served.
TEST_F(UpdaterTest, rejected_signatures_write_nothing) {
    struct Case {
        std::string name;
        SignatureForm form;
        bool other_key;
        bool tamper_package;
        bool tamper_comment;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"other key", SignatureForm::Prehashed, true, false, false,
         "The signature was created with a different key than the one provided"},
        {"tampered package, prehashed", SignatureForm::Prehashed, false, true, false,
         "The signature verification failed"},
        {"tampered package, legacy", SignatureForm::Legacy, false, true, false,
         "The signature verification failed"},
        {"tampered trusted comment", SignatureForm::Prehashed, false, false, true,
         "The signature verification failed"},
    };
    for (const Case& c : cases) {
        reset_log();
        const std::string package = installer_bytes(2000);
        std::string signature = publish("1.0.2", package, c.form, c.other_key);
        if (c.tamper_package) {
            std::string changed = package;
            // Position 1000 lies inside the 2000 bytes, away from the leading letters, so the
            // content still looks like an installer and just the signature can give the change
            // away.
            changed[1000] = 'X';
            // Writes over the file that the /package route already serves, so the route needs no
            // change.
            s_server->put_file("package.bin", changed);
        }
        if (c.tamper_comment) {
            std::string text = testing::read_file(s_server->folder() / "package.bin.minisig");
            const auto at = text.find("\tversion:1.0.2");
            // The replaced text is 14 characters long: a tab, eight for "version:" and five for
            // the number. The error expected is the signature's and not a version mismatch, which
            // shows that the signature is checked before the comment is believed.
            text.replace(at, 14, "\tversion:9.9.9");
            s_server->route("/latest.json", {{"body", json{{"version", "1.0.2"},
                                                           {"url", s_server->url("/package")},
                                                           {"signature", testing::base64(text)}}
                                                          .dump()}});
        }
        run();
        const auto all = lines();
        ASSERT_GE(all.size(), 2u);
        // The line before the warning proves that the download was finished and that the refusal
        // came from the check after it.
        EXPECT_EQ(all[all.size() - 2], "Update downloaded; installing") << c.name;
        EXPECT_EQ(warned_error(), c.error) << c.name;
        // The check works on the downloaded bytes before the updater folder is made, so not even
        // an empty folder may be left.
        EXPECT_TRUE(testing::list_files(m_temp.path()).empty()) << c.name;
    }
    EXPECT_TRUE(m_record.events.empty());
}

TEST_F(UpdaterTest, download_and_install_failures_give_their_text_in_the_warn_line) {
    struct Case {
        std::string name;
        // Runs after SetUp() in the loop below, since several cases change the settings or the
        // host, and SetUp() would undo that.
        std::function<void()> arrange;
        std::string error;
        bool prefix_only = false;
    };
    const std::vector<Case> cases = {
        {"download 404",
         [&] {
             publish("1.0.2", installer_bytes());
             s_server->route("/package", {{"status", 404}, {"body", "gone"}});
         },
         "`Download request failed with status: 404 Not Found`"},
        {"connection lost",
         [&] {
             publish("1.0.2", installer_bytes(1000), {}, false, {{"close_after", 100}});
         },
         "error sending request for url (" + s_server->url("/package") + "): ", true},
        {"download over the limit",
         [&] {
             // One byte more than the limit. The announced length alone is enough for the refusal:
             // the package itself has just 300 bytes.
             publish("1.0.2", installer_bytes(), {}, false, {{"content_length", "1073741825"}});
         },
         "the update server announced 1073741825 bytes, more than the limit of 1073741824 bytes"},
        {"key not Base64",
         [&] {
             publish("1.0.2", installer_bytes());
             // The message gives the character's code and its position: the exclamation mark is 33
             // and stands at offset 3 of "key!". The signature case below works alike, with the
             // percent sign as 37 at offset 0.
             m_settings.public_key = "key!";
         },
         "Invalid symbol 33, offset 3."},
        {"signature not Base64",
         [&] {
             publish("1.0.2", installer_bytes());
             s_server->route("/latest.json", {{"body", json{{"version", "1.0.2"},
                                                            {"url", s_server->url("/package")},
                                                            {"signature", "%%%"}}
                                                           .dump()}});
         },
         "Invalid symbol 37, offset 0."},
        {"signature not UTF-8",
         [&] {
             publish("1.0.2", installer_bytes());
             // The Base64 is valid here, but the two decoded bytes can never occur in UTF-8, so
             // the failure comes one step later than in the case before.
             s_server->route("/latest.json",
                             {{"body", json{{"version", "1.0.2"},
                                            {"url", s_server->url("/package")},
                                            {"signature", testing::base64("\xC0\xFF")}}
                                           .dump()}});
         },
         "failed to decode base64 signature `" + testing::base64("\xC0\xFF") +
             "`: the decoded text is not valid UTF-8; it must be the Base64 of the signature "
             "file exactly as it was produced at packaging time"},
        {"signature malformed",
         [&] {
             publish("1.0.2", installer_bytes());
             s_server->route("/latest.json",
                             {{"body", json{{"version", "1.0.2"},
                                            {"url", s_server->url("/package")},
                                            {"signature", testing::base64("one line\n")}}
                                           .dump()}});
         },
         "Invalid encoding in minisign data"},
        {"unrecognised kind", [&] { publish("1.0.2", "plain text, not an installer\n"); },
         "invalid updater binary format"},
        {"ZIP that cannot be read",
         [&] {
             std::string archive = testing::make_zip({{"setup.exe", "MZ"}});
             // A ZIP file is read from the record at its end, which takes at least 22 bytes.
             // Cutting off eight leaves it incomplete although the entry before it is whole.
             archive.resize(archive.size() - 8);
             publish("1.0.2", archive);
         },
         "Not a zip archive"},
        {"ZIP without an installer",
         [&] {
             publish("1.0.2", testing::make_zip({{"readme.txt", "r"}}));
         },
         "binary for the current target not found in the archive"},
        {"temporary folder missing",
         [&] {
             publish("1.0.2", installer_bytes());
             m_host.temp_root = m_temp.path() / "missing";
         },
         (m_temp.path() / "missing").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        reset_log();
        // Without this, the broken key or the missing temporary folder of one case would carry
        // over and hide the error the next one expects.
        SetUp(); // fresh settings, facts and host
        c.arrange();
        run();
        const std::string error = warned_error();
        if (c.prefix_only)
            EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size())
                << c.name << ": " << error;
        else
            EXPECT_EQ(error, c.error) << c.name;
        EXPECT_TRUE(m_record.events.empty()) << c.name;
    }
}

// The right key signs each package, so the signature holds and only the signed comment can expose
// the swap. For example, 9.9.9 is newer than 1.0.1 and passes the version check, but the comment
// still says 1.0.0.
TEST_F(UpdaterTest, a_signed_package_of_another_release_is_refused_before_anything_is_written) {
    // The server holds a genuine, signed package and serves it under a manifest of its choice.
    struct Case {
        std::string name;
        std::string signed_comment;
        std::string manifest_version;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"old release as 9.9.9", testing::release_comment("package", "1.0.0"), "9.9.9",
         "the package was signed as version 1.0.0 but the release manifest offers 9.9.9: refusing a "
         "package of another release"},
        {"current release as the next one", testing::release_comment("package", "1.0.1"), "1.0.2",
         "the package was signed as version 1.0.1 but the release manifest offers 1.0.2: refusing a "
         "package of another release"},
        {"this release's package for another platform",
         testing::release_comment("orlune_1.0.2_amd64.deb", "1.0.2"), "1.0.2",
         "the package was signed as `orlune_1.0.2_amd64.deb` but the release manifest's address "
         "names `package`: refusing a package of another platform or release"},
        {"signed without the release command's fields", "orlune 1.0.2", "1.0.2",
         "the package's signature does not name its file and version: only packages signed by the "
         "release command (its trusted comment holds `file:` and `version:`) are installed"},
    };
    for (const Case& c : cases) {
        reset_log();
        const auto file = s_server->put_file("package.bin", installer_bytes());
        s_server->route("/package", {{"body_file", file.string()}});
        s_server->route("/latest.json",
                        {{"body", json{{"version", c.manifest_version},
                                       {"url", s_server->url("/package")},
                                       {"signature", s_server->sign(file, SignatureForm::Prehashed,
                                                                    c.signed_comment)}}
                                      .dump()}});
        run();
        EXPECT_EQ(warned_error(), c.error) << c.name;
        EXPECT_TRUE(testing::list_files(m_temp.path()).empty()) << c.name;
    }
    EXPECT_TRUE(m_record.events.empty());
}

// Being unable to install is known from the facts before the download, so the user still learns of
// the release while the package is left alone.
TEST_F(UpdaterTest, a_build_that_cannot_install_says_what_is_available_and_fetches_nothing) {
    struct Case {
        std::string name;
        std::optional<update::InstallerKind> kind;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"Debian package", update::InstallerKind::Deb,
         "it was installed as a deb package, which its package manager updates"},
        {"RPM package", update::InstallerKind::Rpm,
         "it was installed as a rpm package, which its package manager updates"},
        {"AppImage build not running as one", update::InstallerKind::AppImage,
         "it is not running as an AppImage"},
        {"no installer kind", std::nullopt, "only AppImage builds update themselves on linux"},
    };
    for (const Case& c : cases) {
        reset_log();
        SetUp();
        m_notices.clear();
        // These must follow SetUp(), which sets the facts back to a Windows build.
        m_facts.os_name = "linux";
        m_facts.installer_kind = c.kind;
        // The literal is split because a hex escape takes in as many hex digits as follow: the E
        // of ELF would become part of the \x7F.
        publish("1.0.2", "\x7F" "ELF new image");
        run();
        EXPECT_EQ(lines().back(), "Update 1.0.2 available; not downloading: this build cannot "
                                  "install updates: " + c.reason) << c.name;
        EXPECT_EQ(m_notices, std::vector<std::string>{"1.0.2 available: " + c.reason}) << c.name;
        for (const json& request : s_server->requests())
            EXPECT_EQ(request["path"], "/latest.json") << c.name;
        // Ordinary lines have levels with a higher value than Warn. Requiring that here keeps an
        // expected outcome from being logged as a problem.
        for (const auto& line : m_log->lines())
            EXPECT_GT(line.level, log::Level::Warn) << c.name << ": " << line.message;
    }
    EXPECT_TRUE(m_record.events.empty());
    EXPECT_TRUE(testing::list_files(m_temp.path()).empty());
}

// The policy value decides when it is set: 0 turns updates off and 1 allows them even for a
// per-machine copy. When it is not set, a per-user copy updates and a per-machine copy does not.
TEST_F(UpdaterTest, a_machine_that_turns_self_update_off_asks_nobody_and_says_who_manages_it) {
    struct Case {
        std::string name;
        update::SelfUpdatePolicyFacts facts;
        std::string off_reason; // empty: the task checks as usual
    };
    const std::vector<Case> cases = {
        {"policy off, per-user copy", {.allow_self_update = 0u, .machine_install = false},
         "the machine's policy turns it off (HKLM\\SOFTWARE\\Policies\\orlune AllowSelfUpdate = 0)"},
        {"per-machine copy, no policy", {.allow_self_update = std::nullopt, .machine_install = true},
         "this copy was installed for all users of the machine, and the machine's policy does not "
         "allow it (HKLM\\SOFTWARE\\Policies\\orlune AllowSelfUpdate is not set)"},
        {"per-machine copy, policy allows", {.allow_self_update = 1u, .machine_install = true}, ""},
        {"per-user copy, no policy", {}, ""},
    };
    for (const Case& c : cases) {
        reset_log();
        SetUp();
        m_notices.clear();
        publish("1.0.2", installer_bytes());
        bool ended = false;
        // Refers to a variable of this loop pass, which is fine because the next pass replaces the
        // callback before it runs the task again. The task has to report its end on every path,
        // also when it never checks.
        m_host.ended = [&ended] { ended = true; };
        m_host.policy_facts = [&c] { return c.facts; };
        // The temporary folder is shared by the cases, so it is compared with its state before the
        // run instead of with an empty one.
        const auto files_before = testing::list_files(m_temp.path());
        run();
        EXPECT_TRUE(ended) << c.name;
        if (c.off_reason.empty()) {
            EXPECT_EQ(s_server->requests().size(), 2u) << c.name; // manifest and package
            EXPECT_EQ(m_record.events, (std::vector<std::string>{"launch", "cleanup", "exit 0"})) << c.name;
            // The next case expects exactly its own three events.
            m_record.events.clear();
            continue;
        }
        EXPECT_TRUE(s_server->requests().empty()) << c.name;
        EXPECT_EQ(lines(), std::vector<std::string>{"Self-update is off: " + c.off_reason + "; not checking"})
            << c.name;
        EXPECT_EQ(m_notices, std::vector<std::string>{"managed: " + c.off_reason}) << c.name;
        EXPECT_TRUE(m_record.events.empty()) << c.name;
        EXPECT_EQ(testing::list_files(m_temp.path()), files_before) << c.name;
    }
}

// From the updater folder, two steps up lead out of the test's temporary folder, which is why its
// parent is searched for the file. The harmless first entry must not be left behind either.
TEST_F(UpdaterTest, hostile_zip_is_refused_and_writes_nothing_outside_its_folder) {
    publish("1.0.2", testing::make_zip({{"setup.exe", "MZ"}, {"../../escaped.exe", "MZ evil"}}));
    run();
    EXPECT_EQ(warned_error(),
              "refusing archive entry `../../escaped.exe`: its path leaves the extraction folder");
    const auto files = testing::list_files(m_temp.path());
    ASSERT_EQ(files.size(), 1u); // the empty updater folder, nothing else
    EXPECT_TRUE(files[0].starts_with("orlune-1.0.2-updater-"));
    EXPECT_FALSE(std::filesystem::exists(m_temp.path().parent_path() / "escaped.exe"));
    EXPECT_TRUE(m_record.events.empty());
}

TEST_F(UpdaterTest, appimage_build_replaces_its_image_and_restarts) {
    const auto image = m_temp.path() / "orlune.AppImage";
    const std::string old_image = "\x7F"
                                  "ELF old image";
    // The image lies in the folder that is also the temporary root, so the final listing covers
    // both what was replaced and what might be left over.
    testing::write_file(image, old_image);
    std::filesystem::permissions(image, std::filesystem::perms(0755));
    ::setenv("APPIMAGE", image.c_str(), 1);
    const std::string package = "\x7F"
                                "ELF new image, release 1.0.2";
    publish("1.0.2", package);
    m_facts.os_name = "linux";
    m_facts.installer_kind = update::InstallerKind::AppImage;

    // Inherited from another AppImage's process: this program is not inside that mount, so
    // it cannot replace the image and does not fetch it.
    ::setenv("APPDIR", m_temp.path().c_str(), 1);
    run();
    EXPECT_EQ(lines().back(), "Update 1.0.2 available; not downloading: this build cannot install "
                              "updates: it is not running as an AppImage");
    // The refusal must come before the image is touched.
    EXPECT_EQ(testing::read_file(image), old_image);
    EXPECT_TRUE(m_record.events.empty());

    // The program runs from inside the mount (this test program's folder stands for it).
    reset_log();
    ::setenv("APPDIR", std::filesystem::read_symlink("/proc/self/exe").parent_path().c_str(), 1);
    run();
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
    // An AppImage has no installer to start: the file is replaced in place, and the host is asked
    // to restart instead of launching something and exiting.
    EXPECT_EQ(lines().back(), "Update installed; relaunching");
    EXPECT_EQ(m_record.events, std::vector<std::string>{"restart"});
    EXPECT_EQ(testing::read_file(image), package);
    // The new image has to keep the old one's mode. Without the execute bits the restart could not
    // run it.
    EXPECT_EQ(std::filesystem::status(image).permissions(), std::filesystem::perms(0755));
    // Nothing may remain beside the image, neither a partly written copy nor a backup of the old
    // one.
    EXPECT_EQ(testing::list_files(m_temp.path()), std::vector<std::string>{"orlune.AppImage"});
}

// The installer kind is text in the configuration and an optional enumerator in the facts: "nsis"
// becomes Nsis, and "none" becomes no value, which is the state the task treats as unable to
// install.
TEST(UpdaterConfig, settings_and_facts_come_from_the_configuration) {
    auto config = config::make_shell_config(config::compiled_settings());
    ASSERT_TRUE(config);
    config->updater.installer_kind = "nsis";
    const auto settings = updater_settings(*config);
    EXPECT_EQ(settings.endpoints, config->updater.endpoints);
    EXPECT_EQ(settings.public_key, config->updater.public_key);
    EXPECT_EQ(settings.install_mode, update::InstallMode::Passive);
    const auto facts = build_facts(*config, {"orlune", "x"});
    EXPECT_EQ(facts.current_version, "1.0.1");
    EXPECT_EQ(facts.app_name, "orlune");
    EXPECT_EQ(facts.os_name, "linux");
    // The processor name depends on the machine the test is built for, so it is only required to
    // be there.
    EXPECT_FALSE(facts.arch_name.empty());
    EXPECT_EQ(facts.installer_kind, update::InstallerKind::Nsis);
    EXPECT_EQ(facts.process_args, (std::vector<std::string>{"orlune", "x"}));
    config->updater.installer_kind = "none";
    EXPECT_FALSE(build_facts(*config, {}).installer_kind);
}

} // namespace
} // namespace orlune::updater
