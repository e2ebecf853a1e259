// SPDX-License-Identifier: MIT
// The start-up trace of benchmark builds: each step of the way from launch to the first page,
// one line on standard error with the moment it happened, for bench/program_startup.py to read.
// Off unless enabled: a mark is then one relaxed load.
#pragma once

#include <string_view>

namespace orlune::startup_trace {

/// Turns the trace on for the rest of the process. Call once, early, from the main thread.
void enable() noexcept;

/// Whether the trace is on.
bool enabled() noexcept;

/// Writes "trace SECONDS EVENT [DETAIL]" to standard error when the trace is on; SECONDS is
/// CLOCK_MONOTONIC, the clock a benchmark reads before it starts the program. Any thread.
void mark(std::string_view event, std::string_view detail = {}) noexcept;

} // namespace orlune::startup_trace
