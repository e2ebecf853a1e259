// SPDX-License-Identifier: MIT
// libFuzzer target: the log line formatter. The input is a time (8 bytes), a level byte, then the
// target and message separated by a zero byte. Every record is one line: a single line end, no
// control character but tab; undoing the escapes gives the target and message back (for text
// without backslashes, which stay as they are and so make the escapes ambiguous); the date and
// time are those the standard library's calendar gives for that instant.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "services/log/log_service.h"

using namespace orlune;
using orlune::log_service::format_line;
using orlune::log_service::format_record;

namespace {

[[noreturn]] void fail_check(const char* what, std::string_view line) {
    std::fprintf(stderr, "%s\n  line: %.*s\n", what, int(line.size()), line.data());
    std::abort();
}

int hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The text as it was before escaping (\n, \r, \xHH).
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
            out += '\r';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9)
        return 0;
    std::int64_t raw;
    std::memcpy(&raw, data, sizeof raw);
    // Any instant the system clock holds (in nanoseconds: 1677 to 2262), to the nanosecond.
    using Clock = std::chrono::system_clock;
    constexpr std::int64_t kFirst =
        std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min()).time_since_epoch().count();
    constexpr std::int64_t kSpan =
        std::chrono::floor<std::chrono::seconds>(Clock::time_point::max()).time_since_epoch().count() - kFirst;
    const std::int64_t seconds = kFirst + static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) % kSpan);
    const std::int64_t nanos = static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) % 1'000'000'000);
    const auto time = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
    const auto level = static_cast<log::Level>(1 + data[8] % 5);
    const std::string_view rest(reinterpret_cast<const char*>(data + 9), size - 9);
    const std::size_t zero = rest.find('\0');
    const std::string_view target = rest.substr(0, zero);
    const std::string_view message = zero == std::string_view::npos ? std::string_view{} : rest.substr(zero + 1);

    const std::string line = format_line(time, level, target, message);
    if (line.empty() || line.back() != '\n')
        fail_check("no line end", line);
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            fail_check("a control character in the line", line);
    }

    using namespace std::chrono;
    const sys_seconds whole = floor<std::chrono::seconds>(time); // in seconds: no overflow below
    const auto day = floor<days>(whole);
    const year_month_day date(day);
    const hh_mm_ss clock(whole - day);
    const std::string stamp = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", int(date.year()),
                                          unsigned(date.month()), unsigned(date.day()),
                                          clock.hours().count(), clock.minutes().count(),
                                          clock.seconds().count());
    if (!line.starts_with(stamp))
        fail_check(("the time stamp is not " + stamp).c_str(), line);

    const std::string record = format_record(level, target, message);
    if (line != stamp + record + "\n")
        fail_check("the line is not the time stamp and the record", line);
    const std::string head = fmt::format("[{}][", log::level_name(level));
    if (!record.starts_with(head))
        fail_check("the record does not start with its level", record);
    if (target.find('\\') == std::string_view::npos && message.find('\\') == std::string_view::npos &&
        target.find(']') == std::string_view::npos) {
        const std::string_view body = std::string_view(record).substr(head.size());
        const std::size_t close = body.find("] ");
        if (close == std::string_view::npos)
            fail_check("no end of the target", record);
        if (unescape(body.substr(0, close)) != target || unescape(body.substr(close + 2)) != message)
            fail_check("the escapes do not give the text back", record);
    }
    return 0;
}
