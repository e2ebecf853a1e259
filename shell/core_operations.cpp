// SPDX-License-Identifier: MIT
// The operations pages can ask for (names in shell/operations.h): the shell's own (events, page
// logging, window moves) and those of the services it offers (OS facts, opener, process control).
// Each runs on the main thread after the access policy has granted it. The system's facts come
// from the platform's os_facts().
#include "base/log.h"
#include "services/log/log_service.h"
#include "shell/app_core.h"
#include "shell/bridge.h"
#include "shell/opener.h"
#include "shell/operations.h"
#include "shell/scripts.h"
#include "shell/services.h"

namespace orlune::shell {

namespace {

using nlohmann::json;

// Builds the tables that map an operation's name to the handler that answers it: one for the shell
// itself, and a Service each for OS facts, opening links and process control, some with page
// scripts beside them. A handler that takes arguments reads them from `call.args`, rejects a
// missing or mistyped one where it has no default, then acts through AppCore or the app handle and
// answers through its Responder. Event listeners live on the calling window's record, which is
// looked up by label at the time of the call, because the window may have closed since.
OperationHandler constant(json value) {
    return [value = std::move(value)](const AppHandle&, const Invocation&, Responder responder) { responder.resolve(value); };
}

/// The OS facts published to pages: {eol, type, platform, family, version, arch, exe_extension,
/// locale}.
json facts_for_pages(const OsFacts& facts) {
    // `platform` and `type` carry the same value. A locale the system does not give becomes JSON
    // null, so the key is present either way.
    return {{"eol", facts.eol},
            {"type", facts.type},
            {"platform", facts.type},
            {"family", facts.family},
            {"version", facts.version},
            {"arch", facts.arch},
            {"exe_extension", facts.exe_extension},
            {"locale", facts.locale ? json(*facts.locale) : json(nullptr)}};
}

} // namespace

// `std::less<>` lets a caller look a name up by string_view without building a std::string first.
std::map<std::string, OperationHandler, std::less<>> core_operations() {
    std::map<std::string, OperationHandler, std::less<>> table;

    table[std::string(ops::kEventListen)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        // A missing key yields JSON null, which the check below then judges, so absent and
        // mistyped names take the same path. value() needs `args` to be a JSON object; it throws
        // for other types.
        const auto event = call.args.value("event", json());
        if (!valid_event_name(event)) return responder.reject("invalid event name");
        NativeWindow* window = AppCore::of(app)->find(call.window_label);
        if (!window) return responder.reject("the window is gone");
        const std::uint64_t id = AppCore::of(app)->next_listener_id();
        // The listener belongs to the calling window, and the id sent back is the key
        // event.unlisten needs to erase it.
        window->listeners[id] = event.get<std::string>();
        ORLUNE_LOG(Debug, "orlune_shell::bridge", "window {}: listens to {}", call.window_label, window->listeners[id]);
        responder.resolve(id);
    };
    table[std::string(ops::kEventUnlisten)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto id = call.args.value("id", json());
        // Ids are unsigned: -1, 1.5 or a missing id is rejected here.
        if (!id.is_number_unsigned()) return responder.reject("invalid listener id");
        // Only the caller's own window is searched, so a page cannot remove another window's
        // listener. An unknown id or a closed window still resolves, which makes a second unlisten
        // harmless.
        if (NativeWindow* window = AppCore::of(app)->find(call.window_label)) window->listeners.erase(id.get<std::uint64_t>());
        responder.resolve();
    };
    table[std::string(ops::kEventEmit)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto event = call.args.value("event", json());
        if (!valid_event_name(event)) return responder.reject("invalid event name");
        // A missing payload is delivered as null. The empty last argument stands where
        // event.emit_to passes its target.
        AppCore::of(app)->deliver_event(event.get<std::string>(), call.args.value("payload", json()), {});
        responder.resolve();
    };
    table[std::string(ops::kEventEmitTo)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto event = call.args.value("event", json());
        const auto target = call.args.value("target", json());
        if (!valid_event_name(event)) return responder.reject("invalid event name");
        // The type test must come first: get_ref throws when the value is not a string.
        if (!target.is_string() || target.get_ref<const std::string&>().empty()) return responder.reject("invalid target");
        AppCore::of(app)->deliver_event(event.get<std::string>(), call.args.value("payload", json()), target.get<std::string>());
        responder.resolve();
    };

    table[std::string(ops::kLogWrite)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        const auto level = call.args.value("level", json());
        const auto message = call.args.value("message", json());
        const auto location = call.args.value("location", json());
        // A location is optional and so is not checked here; one that is not a string is ignored
        // further down.
        if (!level.is_number_integer() || !message.is_string())
            return responder.reject("log.write needs a level and a message");
        NativeWindow* window = AppCore::of(app)->find(call.window_label);
        if (!window) return responder.reject("the window is gone");
        // A record that is not admitted still resolves, so the page sees no error for it. This
        // comes before the texts are bounded, which spares that work for a record that will not be
        // written.
        if (!AppCore::of(app)->admit_page_record(*window)) return responder.resolve(); // counted, summarised later
        // Declared outside the call because the string_view passed to write_page_record points
        // into it and must stay valid until that returns.
        std::optional<std::string> where;
        if (location.is_string()) where = bounded_page_text(location.get_ref<const std::string&>(), kPageLocationBytes);
        auto written = log_service::write_page_record(level.get<std::int64_t>(),
                                                      bounded_page_text(message.get_ref<const std::string&>()),
                                                     where ? std::optional<std::string_view>(*where) : std::nullopt);
        if (!written) return responder.reject(written.error().message);
        responder.resolve();
    };

    table[std::string(ops::kWindowToggleMaximize)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        auto window = app.window(call.window_label);
        if (!window) return responder.reject("the window is gone");
        // The window can exist and still fail to change state; that error's own text becomes the
        // rejection.
        if (auto done = window->toggle_maximize(); !done) return responder.reject(done.error().message);
        responder.resolve();
    };
    table[std::string(ops::kWindowStartDrag)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        NativeWindow* window = AppCore::of(app)->find(call.window_label);
        if (!window) return responder.reject("the window is gone");
        window->begin_drag();
        responder.resolve();
    };
    return table;
}

// The facts are read once, when the service is built, and each handler keeps its own copy. A
// locale changed while the program runs is therefore not seen by pages until a new service is
// built.
Service os_info_service() {
    const json facts = facts_for_pages(os_facts());
    Service service{.name = "os-info"};
    service.operations[std::string(ops::kOsArch)] = constant(facts["arch"]);
    service.operations[std::string(ops::kOsExeExtension)] = constant(facts["exe_extension"]);
    service.operations[std::string(ops::kOsFamily)] = constant(facts["family"]);
    service.operations[std::string(ops::kOsLocale)] = constant(facts["locale"]);
    service.operations[std::string(ops::kOsType)] = constant(facts["type"]);
    service.operations[std::string(ops::kOsPlatform)] = constant(facts["platform"]);
    service.operations[std::string(ops::kOsVersion)] = constant(facts["version"]);
    // The facts come first in the list, ahead of the kOsInfo script. They are dumped as ASCII with
    // ill-formed UTF-8 replaced, since dump() would by default throw on such bytes; the result is
    // one line that can stand as a JavaScript expression.
    service.page_scripts = {
        {.source = "window.__orlune_os_facts = " + facts.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace) + ";"},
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
        // The scope is checked on the same text that is then opened, with no rewriting in between;
        // keep it so, or the check would cover a different address. A refusal returns before the
        // system's handler is involved.
        if (!opener_scope_allows(AppCore::of(app)->context().opener_scope, text))
            return responder.reject(fmt::format("Not allowed to open url {}", text));
        if (auto opened = open_with_default_handler(text); !opened) return responder.reject(opened.error().message);
        responder.resolve();
    };
    // The setting only adds the page script, and only for local pages; opener.open_url is
    // registered either way.
    if (settings.intercept_links)
        service.page_scripts.push_back({.source = std::string(scripts::kOpener), .local_pages_only = true});
    return service;
}

Service process_service() {
    Service service{.name = "process"};
    service.operations[std::string(ops::kProcessExit)] = [](const AppHandle& app, const Invocation& call, Responder responder) {
        // Without a `code` the program exits with 0, but an explicit null, "1" or 1.5 is rejected.
        const auto code = call.args.value("code", json(0));
        if (!code.is_number_integer()) return responder.reject("invalid exit code");
        // Answered before exit() is called, while the page that asked is still there to receive
        // it. Restart keeps the same order.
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
