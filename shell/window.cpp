// SPDX-License-Identifier: MIT
// Window: a label, looked up in the core on the main thread for every operation, which its
// backend's native window carries out.
#include "base/log.h"
#include "base/url.h"
#include "shell/app_core.h"
#include "shell/assets.h"

namespace orlune::shell {

namespace {

// Carries out each call on a window handle by running a piece of work on the main thread against
// the native window. Calls that change something go through act, which from other threads reports
// only what is known before the work runs; calls that read go through query, which brings the
// value back. No native pointer is kept between calls: both look the window up again by label, so
// a handle may outlive its window. Arguments are captured by value, because the work may run after
// the caller has returned.
constexpr std::string_view kTarget = "orlune_shell::window";

/// An absolute address stays as it is (normalised); anything else names a local page.
std::string absolute_url(std::string_view url) {
    if (auto parsed = url::Url::parse(url)) return parsed->href();
    return local_page_url(url);
}

/// Setters: done at once on the main thread, posted (not waited for) from other threads. The
/// window is looked up when `fn` runs.
Result<void> act(const std::shared_ptr<AppCore>& core, const std::string& label,
                 std::function<Result<void>(NativeWindow&)> fn) {
    if (!core) return fail("no application");
    if (core->on_main_thread()) {
        NativeWindow* window = core->find(label);
        if (!window) return fail("no window labelled '{}'", label);
        return fn(*window);
    }
    // Asked before posting so that a wrong label reaches the caller as an error. The window may
    // still go away before the work runs, hence the second lookup below, which then skips the work
    // silently.
    if (!core->has_label(label)) return fail("no window labelled '{}'", label);
    // Success here means queued, not done: a later failure of fn reaches only the log. The closure
    // owns copies of core and label, since the references would dangle once act returns.
    return core->post([core, label, fn = std::move(fn)] {
        if (NativeWindow* window = core->find(label))
            if (auto done = fn(*window); !done) ORLUNE_LOG(Warn, kTarget, "window {}: {}", label, done.error().message);
    });
}

// Adapter for native operations that return nothing: once the window is found and op has been
// called, the result is success.
Result<void> act(const std::shared_ptr<AppCore>& core, const std::string& label, void (NativeWindow::*op)()) {
    return act(core, label, [op](NativeWindow& window) -> Result<void> {
        (window.*op)();
        return {};
    });
}

/// Getters: asked on the main thread, waiting for the answer.
template <class T>
Result<T> query(const std::shared_ptr<AppCore>& core, const std::string& label, T (NativeWindow::*op)()) {
    if (!core) return fail("no application");
    // A caller on another thread blocks here, so it must not hold a lock that the main thread
    // needs before it can run this.
    return core->call_on_main<T>([core, label, op]() -> Result<T> {
        NativeWindow* window = core->find(label);
        if (!window) return fail("no window labelled '{}'", label);
        return (window->*op)();
    });
}

} // namespace

// Nothing is checked here; a null core or an unknown label shows up as an error from the first
// operation.
Window::Window(std::shared_ptr<AppCore> core, std::string label) : m_core(std::move(core)), m_label(std::move(label)) {}

Result<void> Window::navigate(std::string_view url) const {
    // The address is resolved on the calling thread, before act runs, and the closure owns the
    // resulting string, so the caller's view need not outlive this call.
    return act(m_core, m_label, [url = absolute_url(url)](NativeWindow& window) { return window.navigate(url); });
}

Result<void> Window::unminimize() const { return act(m_core, m_label, &NativeWindow::unminimize); }
Result<void> Window::show() const { return act(m_core, m_label, &NativeWindow::show); }
Result<void> Window::hide() const { return act(m_core, m_label, &NativeWindow::hide); }
Result<void> Window::focus() const { return act(m_core, m_label, &NativeWindow::focus); }
Result<void> Window::close() const { return act(m_core, m_label, &NativeWindow::close); }
Result<void> Window::maximize() const { return act(m_core, m_label, &NativeWindow::maximize); }
Result<void> Window::unmaximize() const { return act(m_core, m_label, &NativeWindow::unmaximize); }
Result<void> Window::toggle_maximize() const { return act(m_core, m_label, &NativeWindow::toggle_maximize); }

Result<Size> Window::inner_size() const { return query(m_core, m_label, &NativeWindow::inner_size); }
Result<Position> Window::outer_position() const { return query(m_core, m_label, &NativeWindow::outer_position); }
Result<bool> Window::is_maximized() const { return query(m_core, m_label, &NativeWindow::is_maximized); }
Result<bool> Window::is_minimized() const { return query(m_core, m_label, &NativeWindow::is_minimized); }
Result<bool> Window::is_visible() const { return query(m_core, m_label, &NativeWindow::is_visible); }
Result<bool> Window::is_decorated() const { return query(m_core, m_label, &NativeWindow::is_decorated); }
Result<bool> Window::is_fullscreen() const { return query(m_core, m_label, &NativeWindow::is_fullscreen); }
// Callers have two cases to tell apart: an error means the question could not be answered, while
// success with an empty optional is the native window's own answer.
Result<std::optional<Monitor>> Window::current_monitor() const {
    return query(m_core, m_label, &NativeWindow::current_monitor);
}
Result<std::vector<Monitor>> Window::available_monitors() const {
    return query(m_core, m_label, &NativeWindow::available_monitors);
}

Result<void> Window::set_position(Position position) const {
    return act(m_core, m_label, [position](NativeWindow& window) -> Result<void> {
        window.set_position(position);
        return {};
    });
}

Result<void> Window::set_inner_size(Size size) const {
    // Checked before act, so the caller gets this error on any thread: 800 x 0 fails, 1 x 1
    // passes.
    if (size.width <= 0 || size.height <= 0) return fail("invalid window size");
    return act(m_core, m_label, [size](NativeWindow& window) -> Result<void> {
        window.set_inner_size(size);
        return {};
    });
}

Result<void> Window::set_fullscreen(bool fullscreen) const {
    return act(m_core, m_label, [fullscreen](NativeWindow& window) { return window.set_fullscreen(fullscreen); });
}

Result<void> Window::set_decorations(bool decorations) const {
    return act(m_core, m_label, [decorations](NativeWindow& window) -> Result<void> {
        window.set_decorations(decorations);
        return {};
    });
}

Result<void> Window::emit(std::string_view event, nlohmann::json payload) const {
    // The closure captures the core and its own copy of the event name rather than this, as the
    // handle may be gone when it runs. Looking up the window first means an event for an unknown
    // label fails instead of being delivered.
    return act(m_core, m_label,
               [core = m_core, event = std::string(event), payload = std::move(payload)](NativeWindow& window) -> Result<void> {
                   core->deliver_event(event, payload, window.label);
                   return {};
               });
}

} // namespace orlune::shell
