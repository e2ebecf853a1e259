// SPDX-License-Identifier: MIT
#include "base/startup_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace orlune::startup_trace {

namespace {
std::atomic<bool> g_enabled{false};
}

void enable() noexcept {
    g_enabled.store(true, std::memory_order_relaxed);
}

bool enabled() noexcept {
    return g_enabled.load(std::memory_order_relaxed);
}

void mark(std::string_view event, std::string_view detail) noexcept {
    if (!g_enabled.load(std::memory_order_relaxed))
        return;
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // One call per line: stdio locks the stream, so lines of different threads never mix.
    std::fprintf(stderr, "trace %lld.%06lld %.*s%s%.*s\n", static_cast<long long>(micros / 1000000),
                 static_cast<long long>(micros % 1000000), static_cast<int>(event.size()),
                 event.data(), detail.empty() ? "" : " ", static_cast<int>(detail.size()),
                 detail.data());
}

} // namespace orlune::startup_trace
