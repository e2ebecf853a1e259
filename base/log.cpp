// SPDX-License-Identifier: MIT
#include "base/log.h"

namespace orlune::log {

namespace {
// Keeps the process-wide sink pointer and passes records to it. install publishes the pointer
// before the level that enabled() tests, and dispatch loads the pointer afresh for each record,
// dropping the record when it is null.
std::atomic<Sink*> g_sink{nullptr};
}

std::string_view level_name(Level level) noexcept {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "TRACE";
}

void install(Sink* sink, Level max_level) noexcept {
    g_sink.store(sink, std::memory_order_release);
    // A null sink stores level 0, below Error at 1, so enabled() turns down every level before a
    // message is formatted.
    detail::g_max_level.store(sink ? static_cast<std::uint8_t>(max_level) : 0,
                              std::memory_order_release);
}

void uninstall() noexcept { install(nullptr, Level::Error); }

void detail::dispatch(Level level, std::string_view target, std::string_view message,
                      std::source_location location) noexcept {
    if (Sink* sink = g_sink.load(std::memory_order_acquire))
        sink->write(Record{level, target, message, location});
}

} // namespace orlune::log
