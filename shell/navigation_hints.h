// SPDX-License-Identifier: MIT
// The top-frame clicks and form submissions the relay reports just before the navigation they
// cause is asked for: a navigation with a fresh hint is one a user asked for.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orlune::shell {

class NavigationHints {
  public:
    using Clock = std::chrono::steady_clock;
    /// How long a hint waits for the navigation it announces.
    static constexpr auto kLifetime = std::chrono::seconds(2);
    /// A page clicking in a loop must not grow the table without end: the oldest goes first.
    static constexpr std::size_t kCapacity = 32;

    /// Notes a hint for `url` at `now`; expired hints are forgotten first.
    void record(std::string url, Clock::time_point now);

    /// Takes the hint for `url` if one is still fresh at `now`; a form (`form`) compares without
    /// the query and fragment, which a GET submission adds.
    bool take(std::string_view url, bool form, Clock::time_point now);

    std::size_t size() const noexcept { return m_hints.size(); }

  private:
    struct Hint {
        std::string url;
        Clock::time_point when;
    };
    void forget_expired(Clock::time_point now);
    std::vector<Hint> m_hints;
};

} // namespace orlune::shell
