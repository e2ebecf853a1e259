// SPDX-License-Identifier: MIT
// The logging service: formats every record into one line and writes it to standard output and
// to a size-limited log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/result.h"

namespace orlune::log_service {

/// The log file never grows past this many bytes (unless one line alone is longer).
inline constexpr std::uint64_t kMaxFileBytes = 40000;

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct LogSettings {
    std::filesystem::path folder;    ///< made with its parents when missing; owner-only
    std::string file_name;           ///< for example "orlune.log"; owner read-write only
    std::uint64_t max_file_bytes = kMaxFileBytes;
    std::FILE* console = stdout;     ///< first output; null: none
    std::FILE* error_stream = stderr; ///< where failed writes are reported
    Clock clock;                     ///< time of each line; empty: the system clock
};

/// "[2026-12-14][08:55:57][INFO][target] message\n", the time in UTC. Control characters in the
/// target and message are written as escapes (LF as \n, CR as \r, the others like \x1b; a tab
/// stays), so one record is always one line.
std::string format_line(std::chrono::system_clock::time_point time, log::Level level,
                        std::string_view target, std::string_view message);

/// "[INFO][target] message": a record as its line shows it, without the time stamp and the line
/// end (control characters escaped as in format_line).
std::string format_record(log::Level level, std::string_view target, std::string_view message);

/// Writes records to the console and the log file. Each output has its own lock and is flushed
/// per line, so lines from several threads never interleave.
class LogService final : public log::Sink {
public:
    /// Makes the folder, opens the file for appending and rotates it if it is already at the
    /// limit. Fails with a message naming the path.
    static Result<std::unique_ptr<LogService>> create(LogSettings settings);
    ~LogService() override;

    LogService(const LogService&) = delete;
    LogService& operator=(const LogService&) = delete;

    void write(const log::Record& record) noexcept override;

    const std::filesystem::path& file_path() const noexcept { return m_path; }

private:
    explicit LogService(LogSettings settings, std::filesystem::path path);

    Result<void> open_file(); // m_file_lock held
    Result<void> rotate();    // m_file_lock held
    Result<void> write_file(std::string_view line);
    void drop_partial_line() noexcept; // m_file_lock held, after a failed write
    Result<void> write_console(std::string_view line);
    void report_failure(const log::Record& record, std::string_view error) noexcept;

    LogSettings m_settings;
    std::filesystem::path m_path;
    std::mutex m_console_lock;
    std::mutex m_file_lock;
    std::FILE* m_file = nullptr;
    std::uint64_t m_file_size = 0;
};

/// Starts the program's logging: "<product>.log" in the log folder of `identifier`, installed
/// as the process-wide sink at level Trace. The service then lives until the process ends.
/// Fails (the fatal start error) when the folder cannot be made or the file cannot be opened.
Result<void> start_logging(std::string_view identifier, std::string_view product_name);

/// The level of a record sent by a page: 1 Trace, 2 Debug, 3 Info, 4 Warn, 5 Error.
std::optional<log::Level> page_level(std::int64_t number) noexcept;

/// The target of a record sent by a page: "webview", or "webview:<location>".
std::string page_target(std::optional<std::string_view> location);

/// Writes one record sent by a page through the page logging command. Fails on a level
/// outside 1..5.
Result<void> write_page_record(std::int64_t level, std::string_view message,
                               std::optional<std::string_view> location);

} // namespace orlune::log_service
