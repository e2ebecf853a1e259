// SPDX-License-Identifier: MIT
// The window-state service bound to the shell's windows. Toolkit-free: every backend that
// reports WindowEvent and implements Window's geometry in physical pixels gets it as it is.
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "services/window_state/state_file.h"
#include "services/window_state/window_state.h"
#include "shell/operations.h"
#include "shell/services.h"

namespace orlune::shell {

namespace {

namespace ws = window_state;

// Fits the shell's windows to the window-state service and ties that service to the shell's life
// cycle. The start callback creates the service and loads the file, window callbacks feed it while
// the program runs, and exit or the save operation writes the records out. The callbacks that need
// it share one WindowStateState, and a window reaches the service wrapped in a ShellWindow. Start
// has to come first, because the window callbacks and the restore operation dereference the
// service it creates.
std::uint32_t to_unsigned(int value) { return value > 0 ? static_cast<std::uint32_t>(value) : 0; }
// Caps at the largest int, so that a huge extent does not turn into a negative size: with a 32-bit
// int, 3000000000 becomes 2147483647. The opposite conversion above turns negative values into 0.
int to_int(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, std::numeric_limits<int>::max()));
}

/// A shell window as the service sees it.
class ShellWindow final : public ws::WindowControl {
public:
    explicit ShellWindow(Window window) : m_window(std::move(window)) {}

    const std::string& label() const override { return m_window.label(); }

    Result<ws::Extent> inner_size() override {
        ORLUNE_TRY(auto size, m_window.inner_size());
        return ws::Extent{to_unsigned(size.width), to_unsigned(size.height)};
    }
    Result<ws::Point> outer_position() override {
        ORLUNE_TRY(auto position, m_window.outer_position());
        return ws::Point{position.x, position.y};
    }
    Result<bool> is_maximized() override { return m_window.is_maximized(); }
    Result<bool> is_minimized() override { return m_window.is_minimized(); }
    Result<bool> is_visible() override { return m_window.is_visible(); }
    Result<bool> is_decorated() override { return m_window.is_decorated(); }
    Result<bool> is_fullscreen() override { return m_window.is_fullscreen(); }
    Result<std::vector<ws::MonitorRect>> monitors() override {
        ORLUNE_TRY(auto monitors, m_window.available_monitors());
        std::vector<ws::MonitorRect> rects;
        // Positions keep their sign, as a monitor to the left of or above the primary one has
        // negative coordinates. Only the sizes go through the clamp to 0.
        for (const Monitor& monitor : monitors)
            rects.push_back({monitor.position.x, monitor.position.y, to_unsigned(monitor.size.width),
                             to_unsigned(monitor.size.height)});
        return rects;
    }

    Result<void> set_decorations(bool decorated) override { return m_window.set_decorations(decorated); }
    Result<void> set_position(ws::Point position) override { return m_window.set_position({position.x, position.y}); }
    Result<void> set_inner_size(ws::Extent size) override {
        return m_window.set_inner_size({to_int(size.width), to_int(size.height)});
    }
    Result<void> maximize() override { return m_window.maximize(); }
    Result<void> set_fullscreen(bool fullscreen) override { return m_window.set_fullscreen(fullscreen); }
    Result<void> show() override { return m_window.show(); }
    Result<void> set_focus() override { return m_window.focus(); }

private:
    Window m_window;
};

struct WindowStateState {
    // Empty until the start callback emplaces it, which is what save_now tests before it writes.
    std::optional<ws::WindowStateService> service;
    std::optional<std::filesystem::path> file; // empty when the folder cannot be determined
};

/// Updates the records of the windows that exist and writes the file.
Result<void> save_now(WindowStateState& state, const AppHandle& app) {
    if (!state.service) return fail("the window-state service has not started");
    if (!state.file) return fail("no folder for the window-state file");
    // The service asks for windows by label, and null stands for a label that has no window now.
    // The adapter holds its own Window, so it does not depend on the local variable after the
    // return.
    return state.service->save(*state.file, [&app](std::string_view label) -> std::unique_ptr<ws::WindowControl> {
        auto window = app.window(label);
        if (!window) return nullptr;
        return std::make_unique<ShellWindow>(*window);
    });
}

} // namespace

Service window_state_service() {
    // Owned jointly by the callbacks that capture it, so it outlives this function and lasts until
    // the last of them is destroyed.
    auto state = std::make_shared<WindowStateState>();
    Service service;
    service.name = "window-state";
    service.start = [state](const AppHandle& app) -> Result<ServiceStart> {
        // Where the application cannot place windows, the position bit is cleared and the other
        // flags stay set.
        const std::uint32_t flags = app.can_place_windows() ? ws::kAllFlags : (ws::kAllFlags & ~ws::kPosition);
        state->service.emplace(flags);
        // Without a folder the start still succeeds: `file` stays empty, events are still passed
        // on, and save_now reports the error.
        if (auto file = ws::state_file_path(app.config().identifier)) {
            state->file = *file;
            state->service->load(*file);
        }
        return ServiceStart{};
    };
    service.window_created = [state](const AppHandle&, const Window& window) {
        // This adapter ends with the callback, so the service must not hold on to it after the
        // call.
        ShellWindow control(window);
        state->service->window_created(control);
    };
    service.window_event = [state](const AppHandle&, const Window& window, const WindowEvent& event) {
        ShellWindow control(window);
        // Kinds of event without a case here leave the records alone. A negative width or height
        // would arrive as 0.
        switch (event.kind) {
        case WindowEvent::Kind::Moved:
            state->service->moved(control, {event.position.x, event.position.y});
            break;
        case WindowEvent::Kind::Resized:
            state->service->resized(control, {to_unsigned(event.size.width), to_unsigned(event.size.height)});
            break;
        case WindowEvent::Kind::CloseRequested:
            state->service->close_requested(control);
            break;
        }
    };
    service.exit = [state](const AppHandle& app, int) {
        // Errors of the save at exit are dropped: the previous file stays as it was.
        (void)save_now(*state, app);
    };

    service.operations[std::string(ops::kWindowStateSave)] = [state](const AppHandle& app, const Invocation&,
                                                                     Responder responder) {
        // Does the same save as at exit, but here the caller learns of a failure through the
        // error's message.
        if (auto saved = save_now(*state, app); !saved) return responder.reject(saved.error().message);
        responder.resolve();
    };
    service.operations[std::string(ops::kWindowStateRestore)] = [state](const AppHandle& app, const Invocation& call,
                                                                        Responder responder) {
        // A label absent from the arguments becomes a null value, which is not a string, so
        // missing and wrongly typed labels get the same rejection.
        const auto label = call.args.value("label", nlohmann::json());
        if (!label.is_string()) return responder.reject("a window label is expected");
        auto window = app.window(label.get<std::string>());
        if (!window) return responder.reject(fmt::format("no window labelled '{}'", label.get<std::string>()));
        ShellWindow control(*window);
        // Passing the service's own flags keeps a restore asked for by a page within what was
        // chosen at start.
        if (auto restored = state->service->restore(control, state->service->flags()); !restored)
            return responder.reject(restored.error().message);
        responder.resolve();
    };
    service.operations[std::string(ops::kWindowStateFilename)] = [](const AppHandle&, const Invocation&,
                                                                    Responder responder) {
        responder.resolve(ws::kStateFileName);
    };
    return service;
}

} // namespace orlune::shell
