// SPDX-License-Identifier: MIT
// libFuzzer target: RFC 3339 date-times. A stamp that parses keeps its text, and the instant and
// offset it gives, written out again in the canonical form (nine fraction digits, numeric
// offset), parse to the same instant and offset.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "services/update/rfc3339.h"

using namespace orlune::update;

namespace {

[[noreturn]] void fail_check(const char* what, std::string_view text, std::string_view other = {}) {
    std::fprintf(stderr, "%s\n  text: %.*s\n  again: %.*s\n", what, int(text.size()), text.data(),
                 int(other.size()), other.data());
    std::abort();
}

// The stamp's wall-clock time at its offset, in the canonical form.
std::string canonical(const Timestamp& stamp) {
    using namespace std::chrono;
    const auto local = stamp.instant + minutes(stamp.offset_minutes);
    const auto day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss time(local - day);
    const int offset = stamp.offset_minutes < 0 ? -stamp.offset_minutes : stamp.offset_minutes;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}{}{:02}:{:02}", int(date.year()),
                       unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count(),
                       stamp.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto stamp = parse_rfc3339(text);
    if (!stamp) {
        if (stamp.error().message.empty())
            fail_check("failure without a reason", text);
        return 0;
    }
    if (stamp->text != text)
        fail_check("the stamp does not keep its text", text);
    if (stamp->offset_minutes <= -24 * 60 || stamp->offset_minutes >= 24 * 60)
        fail_check("offset out of range", text);
    // A leap second (":60") has no canonical form of its own: it is the next second's instant.
    if (text.size() >= 19 && text.substr(17, 2) == "60")
        return 0;
    const std::string again_text = canonical(*stamp);
    const auto again = parse_rfc3339(again_text);
    if (!again)
        fail_check("the canonical form does not parse", text, again_text);
    if (again->instant != stamp->instant || again->offset_minutes != stamp->offset_minutes)
        fail_check("the canonical form is another time", text, again_text);
    return 0;
}
