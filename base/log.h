// SPDX-License-Identifier: MIT
// The process-wide logging facade. Every layer logs through it; the logging service
// (services/log) installs the sink that formats and writes the lines. Records issued while no
// sink is installed are discarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orlune::log {

/// Levels, most severe first. A level is enabled when it is at or above the sink's maximum.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

/// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level) noexcept;

/// One log record as the sink receives it. The views live only for the call to `write`.
struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    std::source_location location;
};

/// Receives every enabled record. Called from any thread; must not throw.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) noexcept = 0;
};

namespace detail {
inline std::atomic<std::uint8_t> g_max_level{0}; // 0: no sink, nothing enabled
void dispatch(Level level, std::string_view target, std::string_view message,
              std::source_location location) noexcept;
} // namespace detail

/// Makes `sink` the process-wide sink with the given maximum level. The sink must outlive
/// every record written through it (the program's sink lives until the process ends).
void install(Sink* sink, Level max_level) noexcept;

/// Removes the sink; records are discarded again. For tests.
void uninstall() noexcept;

/// The cheap level test done before a message is built.
inline bool enabled(Level level) noexcept {
    return static_cast<std::uint8_t>(level) <=
           detail::g_max_level.load(std::memory_order_relaxed);
}

/// Formats and writes one record. Prefer the macros below, which test the level first.
template <class... Args>
void emit(Level level, std::string_view target, std::source_location location,
          fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        fmt::memory_buffer message;
        fmt::format_to(std::back_inserter(message), format, std::forward<Args>(args)...);
        detail::dispatch(level, target, {message.data(), message.size()}, location);
    } catch (...) {
        // Formatting only throws on allocation failure; a lost record is all that can happen.
    }
}

} // namespace orlune::log

/// ORLUNE_LOG(Info, "orlune_desktop_lib::window", "Invalid entry URL '{}': {}", url, error);
#define ORLUNE_LOG(level, target, ...)                                                            \
    do {                                                                                          \
        if (::orlune::log::enabled(::orlune::log::Level::level))                                  \
            ::orlune::log::emit(::orlune::log::Level::level, target,                              \
                                std::source_location::current(), __VA_ARGS__);                    \
    } while (0)
