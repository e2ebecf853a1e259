// SPDX-License-Identifier: MIT
#include "services/update/rfc3339.h"

namespace orlune::update {

namespace {

// Parses an RFC 3339 date and time into a UTC instant plus the offset in minutes and the original
// text. Reader walks the text once from left to right, and parse_rfc3339 asks it for each part in
// turn, stopping at the first error. Date and time ranges are checked after the whole text has
// been read, so a malformed tail is reported ahead of a month of 13.
class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Exactly `count` digits.
    Result<int> digits(int count, std::string_view component) {
        // Signs and spaces are refused like other non-digits. Callers ask for at most 4 digits,
        // which keeps `value` far below the int limit.
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_text.size())
                return fail("premature end of input while parsing the {}", component);
            const char c = m_text[m_pos];
            if (c < '0' || c > '9')
                return fail("the '{}' component could not be parsed", component);
            value = value * 10 + (c - '0');
            ++m_pos;
        }
        return value;
    }

    // `accepted` is a set of alternatives, of which one character is consumed; on failure the
    // position stays put.
    Result<void> expect(std::string_view accepted, std::string_view what) {
        if (m_pos >= m_text.size())
            return fail("premature end of input while parsing {}", what);
        if (accepted.find(m_text[m_pos]) == std::string_view::npos)
            return fail("a character literal was not valid: expected {}", what);
        ++m_pos;
        return {};
    }

    bool at_end() const noexcept { return m_pos >= m_text.size(); }
    // There is no bounds check here: callers test at_end first.
    char peek() const noexcept { return m_text[m_pos]; }
    void skip() noexcept { ++m_pos; }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// 2000 and 2024 are leap years, 1900 is not.
bool is_leap(int year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table; parse_rfc3339 checks that before calling.
int days_in_month(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

} // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) {
    Reader reader(text);
    ORLUNE_TRY(const int year, reader.digits(4, "year"));
    ORLUNE_TRY_VOID(reader.expect("-", "'-'"));
    ORLUNE_TRY(const int month, reader.digits(2, "month"));
    ORLUNE_TRY_VOID(reader.expect("-", "'-'"));
    ORLUNE_TRY(const int day, reader.digits(2, "day"));
    ORLUNE_TRY_VOID(reader.expect("Tt ", "'T'"));
    ORLUNE_TRY(const int hour, reader.digits(2, "hour"));
    ORLUNE_TRY_VOID(reader.expect(":", "':'"));
    ORLUNE_TRY(const int minute, reader.digits(2, "minute"));
    ORLUNE_TRY_VOID(reader.expect(":", "':'"));
    ORLUNE_TRY(const int second, reader.digits(2, "second"));

    std::int64_t nanos = 0;
    if (!reader.at_end() && reader.peek() == '.') {
        reader.skip();
        int count = 0;
        while (!reader.at_end() && reader.peek() >= '0' && reader.peek() <= '9') {
            if (count < 9)
                nanos = nanos * 10 + (reader.peek() - '0');
            ++count;
            reader.skip();
        }
        if (count == 0)
            return fail("the 'subsecond' component could not be parsed");
        for (int i = count; i < 9; ++i)
            nanos *= 10;
    }

    int offset = 0;
    if (reader.at_end())
        return fail("premature end of input while parsing the offset");
    if (reader.peek() == 'Z' || reader.peek() == 'z') {
        reader.skip();
    } else {
        const char sign = reader.peek();
        ORLUNE_TRY_VOID(reader.expect("+-", "an offset"));
        ORLUNE_TRY(const int offset_hour, reader.digits(2, "offset hour"));
        ORLUNE_TRY_VOID(reader.expect(":", "':'"));
        ORLUNE_TRY(const int offset_minute, reader.digits(2, "offset minute"));
        if (offset_hour > 23 || offset_minute > 59)
            return fail("the 'offset' component was out of range");
        offset = (offset_hour * 60 + offset_minute) * (sign == '-' ? -1 : 1);
    }
    if (!reader.at_end())
        return fail("unexpected trailing characters");

    if (month < 1 || month > 12)
        return fail("the 'month' component was out of range");
    if (day < 1 || day > days_in_month(year, month))
        return fail("the 'day' component was out of range");
    if (hour > 23)
        return fail("the 'hour' component was out of range");
    if (minute > 59)
        return fail("the 'minute' component was out of range");
    if (second > 60)
        return fail("the 'second' component was out of range");

    using namespace std::chrono;
    const sys_days date =
        year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    // A leap second (60) is folded into the next second, which is all a sys_time can hold.
    const sys_seconds whole = date + hours{hour} + minutes{minute} + seconds{second} - minutes{offset};
    // The instant is kept in nanoseconds, which reach from 1677 to 2262 only: a year outside
    // would overflow (and come out as some other time).
    constexpr sys_seconds kFirst = ceil<seconds>(sys_time<nanoseconds>::min());
    constexpr sys_seconds kLast = floor<seconds>(sys_time<nanoseconds>::max()) - seconds{1};
    if (whole < kFirst || whole > kLast)
        return fail("the date-time was out of the range of 1677 to 2262");
    return Timestamp{time_point_cast<nanoseconds>(whole) + nanoseconds{nanos}, offset,
                     std::string(text)};
}

} // namespace orlune::update
