// SPDX-License-Identifier: MIT
#include "services/log/log_service.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "base/paths.h"
#include "services/log/private_files.h"

namespace orlune::log_service {

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

struct UtcTime {
    int year, month, day, hour, minute, second;
};

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm); needs no time zone.
UtcTime to_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounds down rather than toward zero, so half a second before the epoch becomes second -1,
    // not 0.
    const auto seconds_since_epoch = floor<seconds>(time).time_since_epoch().count();
    std::int64_t days = seconds_since_epoch / 86400;
    std::int64_t rest = seconds_since_epoch % 86400;
    // Division truncates toward zero, so times before 1970 leave a negative remainder. Second -1
    // gives day 0 and rest -1, corrected here to day -1 and rest 86399, which is 23:59:59 on
    // 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Moves day 0 to 0000-03-01. With years starting in March, the leap day is the last day of the
    // year and needs no special case below. An era is 400 years, or 146097 days.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Month 0 is March. Traced for 1970-01-01: day 719468 lies in era 4, day of era 135080, year
    // of era 369, day of year 306. That gives month index 10, so day 1, month 10 - 9 = 1, and year
    // 369 + 1600 + 1 = 1970, the last 1 because January and February belong to the following civil
    // year.
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    const int year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
            static_cast<int>(rest % 60)};
}

// Tabs pass, and so do bytes from 0x80 up, which keeps multi-byte UTF-8 characters whole.
bool is_escaped(unsigned char c) noexcept { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Text from pages reaches the log unchanged, so a line break in it could forge a record of its
// own. Control characters become visible escapes; a backslash stays as it is, so ordinary text
// (Windows paths included) reads the same as before.
void append_escaped(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!is_escaped(c))
            out += ch;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
    }
}

} // namespace

// Escapes both target and message, since either may carry text from a page. `report_failure` uses
// this form directly, while `format_line` puts the time stamp in front of it.
std::string format_record(log::Level level, std::string_view target, std::string_view message) {
    std::string text = fmt::format("[{}][", log::level_name(level));
    // The extra 2 is for the "] " between the parts. Escapes can make the text longer than this
    // estimate, and the string then simply grows.
    text.reserve(text.size() + target.size() + message.size() + 2);
    append_escaped(text, target);
    text += "] ";
    append_escaped(text, message);
    return text;
}

std::string format_line(std::chrono::system_clock::time_point time, log::Level level,
                        std::string_view target, std::string_view message) {
    const UtcTime t = to_utc(time);
    std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", t.year, t.month,
                                   t.day, t.hour, t.minute, t.second);
    line += format_record(level, target, message);
    // Added after escaping, so this is the line break that ends the record; those inside target
    // and message have already become visible text.
    line += '\n';
    return line;
}

LogService::LogService(LogSettings settings, std::filesystem::path path)
    : m_settings(std::move(settings)), m_path(std::move(path)) {}

// The file may be closed already: `rotate` and `drop_partial_line` both leave the pointer null
// when no reopening follows.
LogService::~LogService() {
    if (m_file)
        std::fclose(m_file);
}

Result<std::unique_ptr<LogService>> LogService::create(LogSettings settings) {
    ORLUNE_TRY_VOID(make_private_folder(settings.folder));
    // Built before `settings` is moved into the service on the next line.
    std::filesystem::path path = settings.folder / settings.file_name;
    std::unique_ptr<LogService> service(new LogService(std::move(settings), std::move(path)));

    // `open_file` and `rotate` take no lock themselves and expect the caller to hold this one.
    // Declared after `service`, it is released before a failed creation destroys the mutex.
    std::lock_guard lock(service->m_file_lock);
    ORLUNE_TRY_VOID(service->open_file());
    // A file that is already full from earlier runs is started afresh before the first record.
    if (service->m_file_size >= service->m_settings.max_file_bytes)
        ORLUNE_TRY_VOID(service->rotate());
    return service;
}

Result<void> LogService::open_file() {
    m_file = open_private_for_append(m_path); // not inherited, so installers never hold it
    if (!m_file)
        return fail("could not open the log file {}: {}", m_path.string(), errno_text(errno));
    std::error_code error;
    const auto size = std::filesystem::file_size(m_path, error);
    // An unreadable size counts as 0, so logging goes on rather than failing here.
    m_file_size = error ? 0 : size;
    return {};
}

// Deletes the old log and starts an empty one; no backup is kept. If the deletion fails, `m_file`
// stays null and the next `write_file` tries to open the file again.
Result<void> LogService::rotate() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    std::error_code error;
    std::filesystem::remove(m_path, error);
    if (error)
        return fail("could not delete the log file {}: {}", m_path.string(), error.message());
    ORLUNE_TRY_VOID(open_file());
    m_file_size = 0;
    return {};
}

Result<void> LogService::write_console(std::string_view line) {
    if (!m_settings.console)
        return {};
    // The console has its own lock, so a slow console does not hold up threads that are writing to
    // the file.
    std::lock_guard lock(m_console_lock);
    if (std::fwrite(line.data(), 1, line.size(), m_settings.console) != line.size() ||
        std::fflush(m_settings.console) != 0)
        return fail("standard output: {}", errno_text(errno));
    return {};
}

Result<void> LogService::write_file(std::string_view line) {
    std::lock_guard lock(m_file_lock);
    // Null after an earlier failed write or rotation, so each new record gets another attempt at
    // opening the file.
    if (!m_file)
        ORLUNE_TRY_VOID(open_file());
    // With a limit of 100 and 90 bytes in the file, a line of 10 still fits and one of 11 rotates
    // first. An empty file is never rotated, so a line longer than the whole limit is still
    // written, alone at the start of a file.
    if (m_file_size > 0 && m_file_size + line.size() > m_settings.max_file_bytes)
        ORLUNE_TRY_VOID(rotate());
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() ||
        std::fflush(m_file) != 0) {
        // Saved first, because the file calls in `drop_partial_line` may overwrite `errno`.
        const int error = errno;
        drop_partial_line();
        return fail("{}: {}", m_path.string(), errno_text(error));
    }
    // Grows only after a complete, flushed write, so it marks the end of the last whole line, the
    // point `drop_partial_line` cuts back to.
    m_file_size += line.size();
    return {};
}

void LogService::drop_partial_line() noexcept {
    // A full disk takes the part of a line that fits, and the stream keeps the rest to write
    // whenever space comes back, glued to a later line. The stream goes, with what it held, and
    // the file is cut back to its last whole line; the next record opens it again.
    std::fclose(m_file);
    m_file = nullptr;
    // The file is only ever shortened: `resize_file` would pad a smaller one with zeros. When the
    // size can't be read, `file_size` returns the largest value and sets `error`, which is why
    // `error` is tested after the comparison.
    std::error_code error;
    if (std::filesystem::file_size(m_path, error) > m_file_size && !error)
        std::filesystem::resize_file(m_path, m_file_size, error);
}

// Console and file are tried independently: a failed console write is reported and the file still
// gets the same line. Exceptions end in `report_failure`, since none may leave a `noexcept`
// function.
void LogService::write(const log::Record& record) noexcept {
    try {
        const auto now =
            m_settings.clock ? m_settings.clock() : std::chrono::system_clock::now();
        const std::string line = format_line(now, record.level, record.target, record.message);
        if (auto written = write_console(line); !written)
            report_failure(record, written.error().message);
        if (auto written = write_file(line); !written)
            report_failure(record, written.error().message);
    } catch (const std::exception& error) {
        report_failure(record, error.what());
    }
}

// Goes straight to the error stream and not through the log, so a failing log can't call itself
// again. A null stream turns the reports off.
void LogService::report_failure(const log::Record& record, std::string_view error) noexcept {
    if (!m_settings.error_stream)
        return;
    try {
        // The record as a line shows it, without the time stamp and the line end.
        const std::string shown = format_record(record.level, record.target, record.message);
        const std::string text = fmt::format(
            "Error performing logging.\n\tattempted to log: {}\n\trecord: {}\n\tlogging error: {}\n",
            record.message, shown, error);
        std::fwrite(text.data(), 1, text.size(), m_settings.error_stream);
        std::fflush(m_settings.error_stream);
    } catch (...) {
        // Nothing is left to report to.
    }
}

// Installs the sink last, so when the folder or the file can't be had, the caller gets the error
// and no sink is installed.
Result<void> start_logging(std::string_view identifier, std::string_view product_name) {
    ORLUNE_TRY(auto folder, paths::log_folder(identifier));
    LogSettings settings;
    settings.folder = std::move(folder);
    settings.file_name = fmt::format("{}.log", product_name);
    ORLUNE_TRY(auto service, LogService::create(std::move(settings)));
    // The sink lives until the process ends: records may arrive from any thread until then.
    log::install(service.release(), log::Level::Trace);
    return {};
}

// Page numbers run opposite to the values of `log::Level`: 1 becomes 5 and 5 becomes 1. The range
// check comes first so that the cast only sees 1 to 5.
std::optional<log::Level> page_level(std::int64_t number) noexcept {
    if (number < 1 || number > 5)
        return std::nullopt;
    return static_cast<log::Level>(6 - number);
}

// A location of "main.js:10" gives "webview:main.js:10".
std::string page_target(std::optional<std::string_view> location) {
    if (!location)
        return "webview";
    return fmt::format("{}:{}", "webview", *location);
}

// A number out of range is an error for the caller, while a valid level that is switched off
// succeeds without writing anything.
Result<void> write_page_record(std::int64_t level, std::string_view message,
                               std::optional<std::string_view> location) {
    const auto parsed = page_level(level);
    if (!parsed)
        return fail("invalid log level {}: expected 1 (trace) to 5 (error)", level);
    // Checked before the call so that no target string is built for a record nobody wants. The
    // source location passed on is this function's; the page's own place is in the target.
    if (log::enabled(*parsed))
        log::detail::dispatch(*parsed, page_target(location), message,
                              std::source_location::current());
    return {};
}

} // namespace orlune::log_service
