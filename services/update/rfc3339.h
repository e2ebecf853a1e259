// SPDX-License-Identifier: MIT
// RFC 3339 date-time stamps ("2026-01-15T10:00:00Z", "2026-01-15T11:00:00.5+01:00").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::update {

/// A parsed RFC 3339 time: the instant, and the offset it was written with.
struct Timestamp {
    std::chrono::sys_time<std::chrono::nanoseconds> instant;
    std::int32_t offset_minutes = 0;
    std::string text; ///< as written

    bool operator==(const Timestamp&) const = default;
};

/// Parses the full date-time form of RFC 3339 section 5.6 ("T" or "t" or a space between date
/// and time, "Z"/"z" or a numeric offset, a leap second 60 allowed). Fails with a short reason.
Result<Timestamp> parse_rfc3339(std::string_view text);

} // namespace orlune::update
