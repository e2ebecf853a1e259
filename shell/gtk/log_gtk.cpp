// SPDX-License-Identifier: MIT
// GLib, GTK and WebKit log records go to the program's log facade.
#include <glib.h>

#include "base/log.h"
#include "shell/gtk/core.h"

namespace orlune::shell {

namespace {

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) noexcept {
    log::Level level = log::Level::Debug;
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) level = log::Level::Error;
    else if (flags & G_LOG_LEVEL_WARNING) level = log::Level::Warn;
    else if (flags & G_LOG_LEVEL_MESSAGE) level = log::Level::Info;
    else if (flags & G_LOG_LEVEL_INFO) level = log::Level::Info;

    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (fields[i].length >= 0) continue; // binary field
        if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
        else if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    }
    // Debug and info records stay quiet unless G_MESSAGES_DEBUG asks for them, as GLib's own
    // writer does; and with no sink installed yet, GLib's writer keeps them visible.
    if ((flags & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) &&
        g_log_writer_default_would_drop(flags, domain.empty() ? nullptr : std::string(domain).c_str()))
        return G_LOG_WRITER_HANDLED;
    if (!log::enabled(level)) return g_log_writer_default(flags, fields, count, nullptr);
    const std::string target = domain.empty() ? std::string("glib") : "glib::" + std::string(domain);
    log::emit(level, target, std::source_location::current(), "{}", message);
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void install_glib_log_writer() noexcept {
    static bool installed = false; // g_log_set_writer_func may be called once per process
    if (installed) return;
    installed = true;
    g_log_set_writer_func(write_record, nullptr, nullptr);
}

} // namespace orlune::shell
