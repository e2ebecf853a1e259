// SPDX-License-Identifier: MIT
#include "shell/page_log.h"

#include <algorithm>

namespace orlune::shell {

namespace {
constexpr auto kInterval = std::chrono::seconds(1);
}

std::string_view page_address(std::string_view url) noexcept {
    return url.substr(0, std::min(url.find('?'), url.find('#')));
}

std::string bounded_page_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    // Back off continuation bytes so no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string cut(text.substr(0, end));
    cut += "\u2026";
    return cut;
}

bool PageLogBudget::admit(Clock::time_point now) noexcept {
    if (!m_started || now - m_interval_start >= kInterval) {
        m_started = true;
        m_interval_start = now;
        m_written = 0;
    }
    if (m_written < kPageRecordsPerSecond) {
        ++m_written;
        return true;
    }
    ++m_dropped;
    return false;
}

std::uint64_t PageLogBudget::take_dropped(Clock::time_point now) noexcept {
    // Drops belong to the interval that refused them: they are reported once it is over, which
    // is also the case once a later record has opened a new interval.
    if (m_dropped == 0) return 0;
    if (m_written < kPageRecordsPerSecond || now - m_interval_start >= kInterval) {
        const std::uint64_t dropped = m_dropped;
        m_dropped = 0;
        return dropped;
    }
    return 0;
}

} // namespace orlune::shell
