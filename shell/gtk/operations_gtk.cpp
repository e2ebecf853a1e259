// SPDX-License-Identifier: MIT
// The operations pages can ask for (names in shell/operations.h): the shell's own (events, page
// logging, window moves) and those of the services it offers (OS facts, opener, process control).
// Each runs on the main thread after the access policy has granted it.
#include <sys/utsname.h>

#include <fstream>

#include <gtk/gtk.h>

#include "base/log.h"
#include "services/log/log_service.h"
#include "shell/bridge.h"
#include "shell/gtk/core.h"
#include "shell/operations.h"
#include "shell/scripts.h"
#include "shell/services.h"

namespace orlune::shell {

namespace {

using nlohmann::json;


// Takes the first non-empty VERSION_ID in the file, else the kernel release from uname, else
// "unknown". The line VERSION_ID="24.04" gives 24.04. If the file can't be opened, getline fails
// at once and the kernel release is used.
std::string os_version() {
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. The 11 below is the length of that prefix.
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string value = line.substr(11);
        // The size test comes first because front() and back() are undefined on an empty string,
        // and because a lone quote would count as both ends of a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    utsname names{};
    return uname(&names) == 0 ? names.release : "unknown";
}

// GLib lists the preferred language first. "de_DE.UTF-8" loses its encoding at the dot and becomes
// "de-DE"; "sr_RS@latin" becomes "sr-RS". With no language, or the plain C locale, the page gets
// null instead of a tag.
json os_locale() {
    const char* const* languages = g_get_language_names();
    if (!languages || !languages[0] || std::string_view(languages[0]) == "C") return nullptr;
    std::string tag = languages[0];
    // With neither mark present, find_first_of returns npos and substr keeps the whole name.
    tag = tag.substr(0, tag.find_first_of(".@"));
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

// The handler keeps the function, not its result, and calls it again for each request. An answer
// such as the locale is therefore worked out when the page asks.
OperationHandler constant(std::function<json()> value) {
    return [value = std::move(value)](const AppHandle&, const Invocation&, Responder responder) {
        responder.resolve(value());
    };
}

/// The OS facts published to pages: {eol, type, platform, family, version, arch, exe_extension,
/// locale}.
json os_facts() {
    utsname names{};
    const bool known = uname(&names) == 0;
    return {{"eol", "\n"},
            {"type", "linux"},
            {"platform", "linux"},
            {"family", "unix"},
            {"version", os_version()},
            {"arch", known ? names.machine : "unknown"},
            {"exe_extension", ""},
            {"locale", os_locale()}};
}

} // namespace

// The handlers capture nothing and reach the core through the AppHandle they are called with. Each
// check returns with its rejection, so a request is answered once, either rejected or resolved. An
// argument the page left out is read as null and then meets the same type checks as a wrong one.
std::map<std::string, OperationHandler, std::less<>> core_operations() {
    std::map<std::string, OperationHandler, std::less<>> table;

    table[std::string(ops::kEventListen)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto event = call.args.value("event", json());
        if (!valid_event_name(event)) return responder.reject("invalid event name");
        WindowState* state = AppCore::of(app)->find(call.window_label);
        if (!state) return responder.reject("the window is gone");
        // The id comes from the core's counter and is the key of the window's listener map, so one
        // window can listen to the same event twice and end each listener separately. The page
        // needs the returned id to stop listening.
        const std::uint64_t id = AppCore::of(app)->next_listener_id();
        state->listeners[id] = event.get<std::string>();
        ORLUNE_LOG(Debug, "orlune_shell::bridge", "window {}: listens to {}", call.window_label,
                   state->listeners[id]);
        responder.resolve(id);
    };
    table[std::string(ops::kEventUnlisten)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto id = call.args.value("id", json());
        if (!id.is_number_unsigned()) return responder.reject("invalid listener id");
        // The lookup is limited to the calling window's own map, so a page can't remove another
        // window's listener. An unknown id or a window already gone still resolves, which makes a
        // repeated call harmless.
        if (WindowState* state = AppCore::of(app)->find(call.window_label))
            state->listeners.erase(id.get<std::uint64_t>());
        responder.resolve();
    };
    table[std::string(ops::kEventEmit)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto event = call.args.value("event", json());
        if (!valid_event_name(event)) return responder.reject("invalid event name");
        AppCore::of(app)->deliver_event(event.get<std::string>(), call.args.value("payload", json()), {});
        responder.resolve();
    };
    table[std::string(ops::kEventEmitTo)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto event = call.args.value("event", json());
        const auto target = call.args.value("target", json());
        if (!valid_event_name(event)) return responder.reject("invalid event name");
        // The type test must come first, since get_ref throws on a value that is not a string. An
        // empty target is refused here rather than passed on to deliver_event.
        if (!target.is_string() || target.get_ref<const std::string&>().empty())
            return responder.reject("invalid target");
        AppCore::of(app)->deliver_event(event.get<std::string>(), call.args.value("payload", json()),
                                        target.get<std::string>());
        responder.resolve();
    };

    table[std::string(ops::kLogWrite)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto level = call.args.value("level", json());
        const auto message = call.args.value("message", json());
        const auto location = call.args.value("location", json());
        if (!level.is_number_integer() || !message.is_string())
            return responder.reject("log.write needs a level and a message");
        WindowState* state = AppCore::of(app)->find(call.window_label);
        if (!state) return responder.reject("the window is gone");
        // This runs after the argument checks, so a malformed call is rejected without reaching
        // the admission count, and before the texts are cut to size, so a record that is turned
        // away costs little.
        if (!admit_page_record(*state)) return responder.resolve(); // counted, summarised later
        // Owns the shortened location while the string_view made from it below is in use, so it
        // has to outlive the write. A location that is not a string is dropped without an error.
        std::optional<std::string> where;
        if (location.is_string())
            where = bounded_page_text(location.get_ref<const std::string&>(), kPageLocationBytes);
        auto written = log_service::write_page_record(
            level.get<std::int64_t>(), bounded_page_text(message.get_ref<const std::string&>()),
            where ? std::optional<std::string_view>(*where) : std::nullopt);
        if (!written) return responder.reject(written.error().message);
        responder.resolve();
    };

    table[std::string(ops::kWindowToggleMaximize)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        auto window = app.window(call.window_label);
        if (!window) return responder.reject("the window is gone");
        if (auto done = window->toggle_maximize(); !done) return responder.reject(done.error().message);
        responder.resolve();
    };
    table[std::string(ops::kWindowStartDrag)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        WindowState* state = AppCore::of(app)->find(call.window_label);
        if (!state) return responder.reject("the window is gone");
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(state->window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        // These are root window coordinates, which the move drag expects. The request arrives as a
        // message and not as a GDK event, so position, button 1 and the current time are supplied
        // by hand.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(state->window, 1, x, y, GDK_CURRENT_TIME);
        responder.resolve();
    };
    return table;
}

Service os_info_service() {
    Service service{.name = "os-info"};
    service.operations[std::string(ops::kOsArch)] = constant([] { return os_facts()["arch"]; });
    service.operations[std::string(ops::kOsExeExtension)] = constant([] { return json(""); });
    service.operations[std::string(ops::kOsFamily)] = constant([] { return json("unix"); });
    service.operations[std::string(ops::kOsLocale)] = constant([] { return os_locale(); });
    service.operations[std::string(ops::kOsType)] = constant([] { return json("linux"); });
    service.operations[std::string(ops::kOsPlatform)] = constant([] { return json("linux"); });
    service.operations[std::string(ops::kOsVersion)] = constant([] { return json(os_version()); });
    // The facts are written into the script once, when the service is built, while the operations
    // above answer afresh. Escaping to ASCII keeps the JSON valid as script source, and the
    // replace handler stops invalid UTF-8 in a system file from throwing.
    service.page_scripts = {
        {.source = "window.__orlune_os_facts = " +
                   os_facts().dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace) + ";"},
        {.source = std::string(scripts::kOsInfo)},
    };
    return service;
}

Service opener_service(OpenerSettings settings) {
    Service service{.name = "opener"};
    service.operations[std::string(ops::kOpenerOpenUrl)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto url = call.args.value("url", json());
        if (!url.is_string()) return responder.reject("opener.open_url needs a url");
        const auto& text = url.get_ref<const std::string&>();
        // The scope is read from the app's context at each call; the settings passed in decide
        // only whether the link script is added.
        if (!opener_scope_allows(AppCore::of(app)->context().opener_scope, text))
            return responder.reject(fmt::format("Not allowed to open url {}", text));
        if (auto opened = open_with_default_handler(text); !opened)
            return responder.reject(opened.error().message);
        responder.resolve();
    };
    if (settings.intercept_links)
        service.page_scripts.push_back({.source = std::string(scripts::kOpener), .local_pages_only = true});
    return service;
}

Service process_service() {
    Service service{.name = "process"};
    service.operations[std::string(ops::kProcessExit)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        // A missing code means 0, but one that is present and not an integer, such as 1.5 or null,
        // is rejected and the app keeps running.
        const auto code = call.args.value("code", json(0));
        if (!code.is_number_integer()) return responder.reject("invalid exit code");
        // Answered before the exit is requested, so that the reply does not depend on what is left
        // of the app afterwards. The restart below keeps the same order.
        responder.resolve();
        app.exit(code.get<int>());
    };
    service.operations[std::string(ops::kProcessRestart)] = [](const AppHandle& app, const Invocation&, Responder responder) {
        responder.resolve();
        app.restart();
    };
    return service;
}

} // namespace orlune::shell
