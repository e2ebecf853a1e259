// SPDX-License-Identifier: MIT
#include "shell/navigation_hints.h"

#include <algorithm>

namespace orlune::shell {

namespace {

// Keeps announced addresses in arrival order: record appends one, take matches and removes one,
// and both first drop those older than kLifetime, so a hint vouches for one navigation at most.
std::string_view without_query_and_fragment(std::string_view url) {
    return url.substr(0, std::min(url.find('?'), url.find('#')));
}

} // namespace

void NavigationHints::forget_expired(Clock::time_point now) {
    std::erase_if(m_hints, [now](const Hint& hint) { return now - hint.when > kLifetime; });
}

void NavigationHints::record(std::string url, Clock::time_point now) {
    forget_expired(now);
    if (m_hints.size() >= kCapacity)
        m_hints.erase(m_hints.begin());
    m_hints.push_back({std::move(url), now});
}

bool NavigationHints::take(std::string_view url, bool form, Clock::time_point now) {
    forget_expired(now);
    const auto found = std::find_if(m_hints.begin(), m_hints.end(), [&](const Hint& hint) {
        // With `form` set, a hint for "/a#x" answers "/a?q=1", as both are cut to "/a"; otherwise
        // the whole text must match.
        return form ? without_query_and_fragment(hint.url) == without_query_and_fragment(url)
                    : hint.url == url;
    });
    if (found == m_hints.end())
        return false;
    m_hints.erase(found);
    return true;
}

} // namespace orlune::shell
