// SPDX-License-Identifier: MIT
#include "services/log/log_service.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orlune::log_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Tests the log service from line format to files on disk, then the page-record helpers and the
// logging facade. The fixture gives each test its own folder and two temporary streams standing
// for the console and the error output; create() builds a service on them with this fixed clock,
// so whole lines can be compared byte by byte. Tests that start from an existing log call
// prefill() before create(), because creation already looks at the file's size. What was written
// is read back through read_file() and read_stream(). The facade test installs a sink of its own
// instead of a service.
const system_clock::time_point kFixedTime =
    sys_days{year{2026} / December / 14} + hours{8} + minutes{55} + seconds{57};

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison, not as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Flushes, then reads from the start, so each call returns everything written to the stream so
// far. Reading runs to end of file, which leaves the position there: later writes append.
std::string read_stream(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        text.append(buffer, n);
    return text;
}

// The target is fixed, and the source location is the one inside this helper, not the caller's.
// Lines made from these records therefore differ only in level, message and time.
log::Record record(std::string_view message, log::Level level = log::Level::Info) {
    return {level, "orlune_desktop_lib::commands", message, std::source_location::current()};
}

class LogServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test programs running side by side out of each other's
        // folder. The folder is only cleared here, not made: the service or prefill() has to
        // create it.
        m_folder = fs::temp_directory_path() /
                   ("orlune-log-test-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        m_console = std::tmpfile();
        m_errors = std::tmpfile();
    }
    // Services are locals of the test bodies, so they are gone before the streams they write to
    // are closed here.
    void TearDown() override {
        std::fclose(m_console);
        std::fclose(m_errors);
        fs::remove_all(m_folder);
    }

    // No max_file_bytes is given, so the default limit applies, 40000 bytes as the rotation tests
    // pin down. A failed creation is recorded as a test failure and returns null.
    std::unique_ptr<LogService> create(Clock clock = [] { return kFixedTime; }) {
        auto service = LogService::create(LogSettings{.folder = m_folder / "logs",
                                                      .file_name = "orlune.log",
                                                      .console = m_console,
                                                      .error_stream = m_errors,
                                                      .clock = std::move(clock)});
        EXPECT_TRUE(service) << service.error().message;
        return service ? std::move(service).value() : nullptr;
    }

    // Replaces the log with this many 'x' bytes. The temporary stream is closed at the end of its
    // statement, so the full size is on disk before a service is created.
    void prefill(std::size_t bytes) {
        fs::create_directories(m_folder / "logs");
        std::ofstream(m_folder / "logs" / "orlune.log", std::ios::binary)
            << std::string(bytes, 'x');
    }

    fs::path log_file() const { return m_folder / "logs" / "orlune.log"; }

    fs::path m_folder;
    std::FILE* m_console = nullptr;
    std::FILE* m_errors = nullptr;
};

TEST(LogLine, has_the_fixed_format_for_every_level) {
    const struct {
        log::Level level;
        std::string_view expected;
    } cases[] = {
        {log::Level::Error, "[2026-12-14][08:55:57][ERROR][t] m\n"},
        {log::Level::Warn, "[2026-12-14][08:55:57][WARN][t] m\n"},
        {log::Level::Info, "[2026-12-14][08:55:57][INFO][t] m\n"},
        {log::Level::Debug, "[2026-12-14][08:55:57][DEBUG][t] m\n"},
        {log::Level::Trace, "[2026-12-14][08:55:57][TRACE][t] m\n"},
    };
    // Level names are not padded to a common width: WARN and INFO stay four letters beside ERROR.
    for (const auto& c : cases)
        EXPECT_EQ(format_line(kFixedTime, c.level, "t", "m"), c.expected);

    // Zero padding, midnight, a leap day, and a date before the epoch.
    EXPECT_EQ(format_line(sys_days{year{2028} / February / 29}, log::Level::Info, "t", ""),
              "[2028-02-29][00:00:00][INFO][t] \n");
    // This time is 3541 seconds before the epoch. Rounding the day toward zero instead of down
    // would give 1970-01-01.
    EXPECT_EQ(format_line(sys_days{year{1969} / December / 31} + hours{23} + seconds{59},
                          log::Level::Info, "t", "m"),
              "[1969-12-31][23:00:59][INFO][t] m\n");
}

TEST(LogLine, control_characters_never_break_a_record_into_more_lines) {
    const struct {
        std::string_view target;
        // The row with a NUL passes its length, 13, explicitly: a view built from the bare literal
        // would end after "nul".
        std::string_view message;
        std::string_view expected;
    } cases[] = {
        // A page error trying to forge a record of its own.
        {"webview", "boom\n[2026-01-01][00:00:00][ERROR][x] FORGED",
         "[2026-12-14][08:55:57][INFO][webview] boom\\n[2026-01-01][00:00:00][ERROR][x] FORGED\n"},
        {"t", "a\r\nb\rc", "[2026-12-14][08:55:57][INFO][t] a\\r\\nb\\rc\n"},
        {"t", "\x1b[31mred\x1b[0m", "[2026-12-14][08:55:57][INFO][t] \\x1b[31mred\\x1b[0m\n"},
        {"t", std::string_view("nul\0bell\adel\x7f", 13),
         "[2026-12-14][08:55:57][INFO][t] nul\\x00bell\\x07del\\x7f\n"},
        // A page record's location is part of the target.
        {"webview:app.js\n[x] FORGED", "m",
         "[2026-12-14][08:55:57][INFO][webview:app.js\\n[x] FORGED] m\n"},
        // Ordinary text is unchanged: tabs, backslashes, UTF-8.
        {"t", "col\tC:\\Users\\n\\x41 \xc3\xa9\xe2\x80\xa6",
         "[2026-12-14][08:55:57][INFO][t] col\tC:\\Users\\n\\x41 \xc3\xa9\xe2\x80\xa6\n"},
    };
    for (const auto& c : cases) {
        const std::string line = format_line(kFixedTime, log::Level::Info, c.target, c.message);
        EXPECT_EQ(line, c.expected);
        // The one newline allowed is the terminator that format_line adds itself, whatever the
        // target and message contain.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
}

TEST_F(LogServiceTest, writes_utc_whatever_the_time_zone) {
    const char* old_tz = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "Pacific/Kiritimati", 1); // UTC+14: the local date differs from UTC's
    // Makes the C library take up the changed TZ; it is called again after the old value is
    // restored, so later tests do not run in this zone.
    tzset();
    auto service = create(Clock{}); // the real clock
    // The clock the service reads, not time(): that one reads the coarse clock, which may still
    // show the last second a few milliseconds into the next.
    const auto now = [] {
        return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    };
    // The second may turn while the record is written, so the clock is read on both sides and
    // either stamp is accepted below.
    const std::time_t before = now();
    service->write(record("now"));
    const std::time_t after = now();
    old_tz ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();

    // Formats through gmtime_r, so the expected text does not depend on TZ. Local time there is 14
    // hours ahead, so a line stamped in local time could match neither stamp.
    const auto stamp = [](std::time_t t) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "[%Y-%m-%d][%H:%M:%S]", &utc);
        return std::string(text);
    };
    const std::string line = read_file(log_file());
    EXPECT_TRUE(line.starts_with(stamp(before)) || line.starts_with(stamp(after))) << line;
}

TEST_F(LogServiceTest, writes_each_line_to_console_then_file) {
    auto service = create();
    service->write(record("retry_connection: still offline"));
    const std::string expected = "[2026-12-14][08:55:57][INFO][orlune_desktop_lib::commands] "
                                 "retry_connection: still offline\n";
    EXPECT_EQ(read_stream(m_console), expected);
    EXPECT_EQ(read_file(log_file()), expected);
    EXPECT_EQ(read_stream(m_errors), "");
}

TEST_F(LogServiceTest, file_at_the_limit_is_rotated_before_the_first_line) {
    prefill(40000);
    auto service = create();
    // Exactly 40000 bytes already counts as full at creation, and the file is emptied before any
    // record is written.
    EXPECT_EQ(fs::file_size(log_file()), 0u);
    service->write(record("first"));
    EXPECT_TRUE(read_file(log_file()).ends_with("first\n"));
    EXPECT_EQ(read_file(log_file()).find('x'), std::string::npos);
}

TEST_F(LogServiceTest, file_below_the_limit_stays_until_a_line_would_pass_it) {
    prefill(39999);
    auto service = create();
    EXPECT_EQ(fs::file_size(log_file()), 39999u);

    // A line that ends exactly at the limit is appended; the next one rotates first.
    const std::string line = format_line(kFixedTime, log::Level::Info,
                                         "orlune_desktop_lib::commands", "m");
    // The line is 61 bytes long, so the file is cut to 39939. The first write then ends at exactly
    // 40000 and stays; the second would reach 40061, so it rotates and stands alone in the new
    // file.
    fs::resize_file(log_file(), 40000 - line.size());
    // Created anew so that the service starts from the shortened file, not from the 39999 bytes
    // the earlier one found.
    service = create();
    service->write(record("m"));
    EXPECT_EQ(fs::file_size(log_file()), 40000u);
    service->write(record("m"));
    EXPECT_EQ(read_file(log_file()), line);
}

TEST_F(LogServiceTest, line_longer_than_the_limit_lands_in_an_empty_file) {
    prefill(100);
    auto service = create();
    const std::string huge(50000, 'h');
    // The limit never splits or drops a record: the 50060-byte line is written whole, and the next
    // record rotates it away because the file is already past 40000.
    service->write(record(huge));
    const std::string content = read_file(log_file());
    EXPECT_GT(content.size(), 50000u);
    EXPECT_EQ(content.front(), '['); // the 100 bytes were rotated away first
    service->write(record("next"));
    EXPECT_TRUE(read_file(log_file()).starts_with("[2026-12-14]"));
    EXPECT_LT(fs::file_size(log_file()), 100u);
}

TEST_F(LogServiceTest, lines_from_many_threads_never_interleave) {
    // Built directly rather than through create(), to raise the limit: 2000 lines of 269 bytes are
    // 538000 bytes, and at the default limit rotation would take most of them out of the file
    // being counted.
    auto service = LogService::create(LogSettings{.folder = m_folder / "logs",
                                                  .file_name = "orlune.log",
                                                  .max_file_bytes = 1 << 30,
                                                  .console = m_console,
                                                  .error_stream = m_errors});
    ASSERT_TRUE(service);
    constexpr int kThreads = 4, kRecords = 500;
    std::vector<std::thread> threads;
    // The index t is captured by value, since the loop changes it while threads are already
    // running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string message = "thread " + std::to_string(t) + " " +
                                        std::string(200, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i)
                (*service)->write(record(message));
        });
    for (auto& thread : threads)
        thread.join();

    // No clock is set, so any date and time is accepted. The digit and the letters are captured to
    // be compared: thread 2 must be followed by 200 times 'c', so a line mixed from two threads
    // fails even when its shape is right.
    const std::regex line_pattern(
        R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[orlune_desktop_lib::commands\] thread (\d) ([a-d]{200}))");
    for (const std::string& output : {read_stream(m_console), read_file(log_file())}) {
        std::istringstream lines(output);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, line_pattern)) << line;
            EXPECT_EQ(match[2].str(), std::string(200, static_cast<char>('a' + (match[1].str()[0] - '0'))));
        }
        EXPECT_EQ(count, kThreads * kRecords);
    }
}

TEST_F(LogServiceTest, folder_that_cannot_be_made_fails_naming_the_path) {
    fs::create_directories(m_folder);
    // A regular file in the path makes creating the folder fail even for root, which denied
    // permissions would not.
    std::ofstream(m_folder / "blocker") << "a file where a folder should be";
    auto service = LogService::create(
        LogSettings{.folder = m_folder / "blocker" / "logs", .file_name = "orlune.log"});
    ASSERT_FALSE(service);
    EXPECT_NE(service.error().message.find((m_folder / "blocker" / "logs").string()),
              std::string::npos)
        << service.error().message;
}

TEST_F(LogServiceTest, failed_write_is_reported_on_standard_error) {
    auto service = create();
    std::FILE* closed_console = std::fopen("/dev/full", "w"); // every write fails: ENOSPC
    ASSERT_NE(closed_console, nullptr);
    auto failing = LogService::create(LogSettings{.folder = m_folder / "logs",
                                                  .file_name = "orlune.log",
                                                  .console = closed_console,
                                                  .error_stream = m_errors,
                                                  .clock = [] { return kFixedTime; }});
    ASSERT_TRUE(failing);
    (*failing)->write(record("lost on the console"));
    std::fclose(closed_console);
    const std::string report = read_stream(m_errors);
    // The report holds the message, the record without its time, and the output that failed with
    // the system's error text. One failing output must not keep the line from the other.
    EXPECT_EQ(report, "Error performing logging.\n\tattempted to log: lost on the console\n"
                      "\trecord: [INFO][orlune_desktop_lib::commands] lost on the console\n"
                      "\tlogging error: standard output: " +
                          std::generic_category().message(ENOSPC) + "\n");
    // The file output still got the line.
    EXPECT_TRUE(read_file(log_file()).ends_with("lost on the console\n"));
}

TEST_F(LogServiceTest, a_full_disk_leaves_only_whole_lines_in_the_file) {
    // A 16 KiB file system of this process's own (a mount namespace; needs root), a quarter of
    // it taken by a file that is removed later.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    // Makes the mounts private all the way down, so the small file system mounted next does not
    // spread back to the rest of the system.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    // SetUp only removed the folder, and a mount needs an existing directory.
    fs::create_directories(m_folder);
    ASSERT_EQ(::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=16k"), 0);
    std::ofstream(m_folder / "filler", std::ios::binary) << std::string(4096, 'f');
    auto service = create();

    const std::string text(70, 'x');
    // Each line is 130 bytes, so 200 of them need 26000: more than the 12288 bytes left, yet below
    // the 40000 limit, so no rotation interferes. About 94 fit, and the next one could be written
    // only in part.
    for (int i = 0; i < 200; ++i)
        service->write(record(text));
    EXPECT_NE(read_stream(m_errors).find("orlune.log: " + std::generic_category().message(ENOSPC)),
              std::string::npos);
    // Frees 4096 bytes. The next record must start on a line of its own, with no remains of a
    // partly written one in front.
    fs::remove(m_folder / "filler");
    service->write(record("after the disk had room again"));
    service.reset();

    // Has to be read before the unmount, which takes the file away with its file system.
    const std::string file = read_file(log_file());
    ::umount2(m_folder.c_str(), MNT_DETACH);
    std::istringstream lines(file);
    const std::string whole = "[2026-12-14][08:55:57][INFO][orlune_desktop_lib::commands] " + text;
    const std::string after = "[2026-12-14][08:55:57][INFO][orlune_desktop_lib::commands] after the disk had room again";
    std::vector<std::string> read;
    for (std::string line; std::getline(lines, line);)
        read.push_back(line);
    ASSERT_GT(read.size(), 80u); // 12 KiB of lines fit
    EXPECT_EQ(read.back(), after);
    read.pop_back();
    // The find_if in the message is evaluated only when the counts differ, so there is then a line
    // for it to find.
    EXPECT_EQ(std::count(read.begin(), read.end(), whole), static_cast<long>(read.size()))
        << "a line cut short: " << *std::find_if(read.begin(), read.end(), [&](auto& l) { return l != whole; });
    // getline also accepts a last line without a newline, so the terminator is checked separately.
    EXPECT_TRUE(file.ends_with("\n"));
}

TEST_F(LogServiceTest, folder_and_file_are_the_owners_alone) {
    const mode_t old_mask = ::umask(022);
    prefill(10); // a file from an earlier run, readable by everyone
    fs::permissions(log_file(), fs::perms(0644));
    fs::permissions(m_folder / "logs", fs::perms(0755));
    auto service = create();
    ::umask(old_mask);
    ASSERT_TRUE(service);
    // The mask leaves only the read, write and execute bits, so a set-group-ID or sticky bit does
    // not affect the comparison.
    EXPECT_EQ(fs::status(m_folder / "logs").permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(fs::status(log_file()).permissions() & fs::perms::all, fs::perms(0600));

    // A folder and file made new, and a file made new by rotation.
    fs::remove_all(m_folder);
    ::umask(0);
    // With the umask at 0 nothing is taken off the requested modes, so 0700 and 0600 must come
    // from the service itself.
    service = create();
    ::umask(old_mask);
    ASSERT_TRUE(service);
    EXPECT_EQ(fs::status(m_folder / "logs").permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(fs::status(log_file()).permissions() & fs::perms::all, fs::perms(0600));
}

TEST(PageRecords, levels_one_to_five_and_targets) {
    EXPECT_EQ(page_level(1), log::Level::Trace);
    EXPECT_EQ(page_level(2), log::Level::Debug);
    EXPECT_EQ(page_level(3), log::Level::Info);
    EXPECT_EQ(page_level(4), log::Level::Warn);
    EXPECT_EQ(page_level(5), log::Level::Error);
    // Numbers outside 1 to 5 give no level, and write_page_record below refuses such a record by
    // returning false.
    EXPECT_FALSE(page_level(0));
    EXPECT_FALSE(page_level(6));
    EXPECT_EQ(page_target(std::nullopt), "webview");
    EXPECT_EQ(page_target("app.js:12"), "webview:app.js:12");
    EXPECT_FALSE(write_page_record(9, "x", std::nullopt));
}

// A sink that keeps what it receives, to check what reaches the sink through the facade.
struct KeepingSink : log::Sink {
    std::vector<std::string> lines;
    // Copies the record's texts into one string, "LEVEL target message". There is no lock, so it
    // suits records from a single thread.
    void write(const log::Record& r) noexcept override {
        lines.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.target) +
                        " " + std::string(r.message));
    }
};

TEST(LogFacade, discards_before_install_and_tests_the_level_first) {
    int formatted = 0;
    // Counts how often a log argument is evaluated; it must still be 0 at the end.
    const auto counted = [&] { return ++formatted; };
    ORLUNE_LOG(Info, "t", "before {}", 1); // no sink: discarded

    KeepingSink sink;
    // The facade gets a plain pointer, so the sink must live until uninstall(), which is called
    // before the checks.
    log::install(&sink, log::Level::Info);
    ORLUNE_LOG(Debug, "t", "hidden {}", counted()); // the arguments are not even built
    ORLUNE_LOG(Warn, "orlune_desktop_lib::deep_link", "deep link: could not register schemes: {}",
               "denied");
    // Page level 4 is Warn, which passes the Info threshold, so the record is accepted and reaches
    // the sink as "webview:main.js:3".
    EXPECT_TRUE(write_page_record(4, "from a page", "main.js:3"));
    log::uninstall();

    EXPECT_EQ(formatted, 0);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "WARN orlune_desktop_lib::deep_link deep link: could not register "
                              "schemes: denied",
                              "WARN webview:main.js:3 from a page"}));
}

} // namespace
} // namespace orlune::log_service
