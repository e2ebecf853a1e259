// SPDX-License-Identifier: MIT
#include "services/window_state/window_state.h"

#include <array>
#include <optional>

#include "services/window_state/state_file.h"

namespace orlune::window_state {

namespace {

// Carries window geometry and state between live windows and a table of records keyed by label. A
// new window gets its record applied, or has its present state recorded when the table holds
// nothing for it. Move, resize and close events then refresh that record, and a save refreshes the
// records of live windows once more before writing the table. Every access to the table happens
// under the table lock; where the restore lock is needed too, it is taken first.
bool inside(const MonitorRect& monitor, std::int64_t x, std::int64_t y) {
    // Widened to 64 bits before the width is added: in 32 bits, -1920 + 1000u would wrap to
    // 4294966376 instead of -920.
    const std::int64_t left = monitor.x;
    const std::int64_t top = monitor.y;
    return x >= left && x < left + monitor.width && y >= top && y < top + monitor.height;
}

/// Applies the record; `placed` becomes the place the window was moved to, if it was.
Result<void> apply_record(WindowControl& window, const SavedWindow& saved, std::uint32_t flags,
                          std::optional<Point>& placed) {
    if (flags & kDecorations) ORLUNE_TRY_VOID(window.set_decorations(saved.decorated));
    if (flags & kPosition) {
        ORLUNE_TRY(auto monitors, window.monitors());
        if (has_corner_on_a_monitor(saved, monitors)) {
            // A maximized window keeps its maximized place in x, y; the place to come back to
            // when it is un-maximized is the one before.
            const Point target = saved.maximized ? Point{saved.prev_x, saved.prev_y} : Point{saved.x, saved.y};
            ORLUNE_TRY_VOID(window.set_position(target));
            placed = target;
        }
    }
    if (flags & kSize) ORLUNE_TRY_VOID(window.set_inner_size({saved.width, saved.height}));
    if ((flags & kMaximized) && saved.maximized) ORLUNE_TRY_VOID(window.maximize());
    if (flags & kFullscreen) ORLUNE_TRY_VOID(window.set_fullscreen(saved.fullscreen));
    if ((flags & kVisible) && saved.visible) {
        ORLUNE_TRY_VOID(window.show());
        ORLUNE_TRY_VOID(window.set_focus());
    }
    return {};
}

// Fields whose flag is not set keep the defaults of SavedWindow. Unlike update_record, this reads
// size and position even from a maximized or minimized window.
Result<SavedWindow> read_record(WindowControl& window, std::uint32_t flags) {
    SavedWindow saved;
    if (flags & kSize) {
        ORLUNE_TRY(auto size, window.inner_size());
        saved.width = size.width;
        saved.height = size.height;
    }
    if (flags & kPosition) {
        ORLUNE_TRY(auto position, window.outer_position());
        saved.x = position.x;
        saved.y = position.y;
    }
    if (flags & kMaximized) {
        ORLUNE_TRY(saved.maximized, window.is_maximized());
    }
    if (flags & kVisible) {
        ORLUNE_TRY(saved.visible, window.is_visible());
    }
    if (flags & kDecorations) {
        ORLUNE_TRY(saved.decorated, window.is_decorated());
    }
    if (flags & kFullscreen) {
        ORLUNE_TRY(saved.fullscreen, window.is_fullscreen());
    }
    return saved;
}

} // namespace

bool has_corner_on_a_monitor(const SavedWindow& saved, std::span<const MonitorRect> monitors) {
    const std::int64_t left = saved.x;
    const std::int64_t top = saved.y;
    const std::int64_t right = left + saved.width;
    const std::int64_t bottom = top + saved.height;
    const std::array<std::array<std::int64_t, 2>, 4> corners = {
        {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
    // Only corners count. On a 1920x1080 monitor at 0,0, a 2200x1300 window at -100,-100 has
    // corners at x -100 or 2100 and y -100 or 1200, so the result is false although it covers the
    // monitor.
    for (const MonitorRect& monitor : monitors)
        for (const auto& [x, y] : corners)
            if (inside(monitor, x, y)) return true;
    return false;
}

// Writes straight into the record, so a failure part way leaves the fields already read updated
// and the rest as they were.
Result<void> update_record(WindowControl& window, std::uint32_t flags, SavedWindow& saved) {
    bool maximized = false;
    bool minimized = false;
    // Size and position need these two answers as well, because they decide whether the geometry
    // below may be stored.
    if (flags & (kSize | kPosition | kMaximized)) {
        ORLUNE_TRY(maximized, window.is_maximized());
        ORLUNE_TRY(minimized, window.is_minimized());
    }
    if (flags & kMaximized) saved.maximized = maximized;
    if (flags & kFullscreen) {
        ORLUNE_TRY(saved.fullscreen, window.is_fullscreen());
    }
    if (flags & kDecorations) {
        ORLUNE_TRY(saved.decorated, window.is_decorated());
    }
    if (flags & kVisible) {
        ORLUNE_TRY(saved.visible, window.is_visible());
    }
    const bool normal = !maximized && !minimized;
    if ((flags & kSize) && normal) {
        ORLUNE_TRY(auto size, window.inner_size());
        if (size.width > 0 && size.height > 0) {
            saved.width = size.width;
            saved.height = size.height;
        }
    }
    if ((flags & kPosition) && normal) {
        ORLUNE_TRY(auto position, window.outer_position());
        saved.x = position.x;
        saved.y = position.y;
    }
    return {};
}

void WindowStateService::load(const std::filesystem::path& file) { set_table(load_table(file)); }

SavedWindowTable WindowStateService::table() const {
    std::lock_guard lock(m_table_lock);
    return m_table;
}

void WindowStateService::set_table(SavedWindowTable table) {
    std::lock_guard lock(m_table_lock);
    m_table = std::move(table);
}

void WindowStateService::window_created(WindowControl& window) {
    (void)restore(window, m_flags); // a failed restore leaves the window where it was made
    std::lock_guard lock(m_table_lock);
    // Changes nothing when the label has a record; it adds a default one when the restore failed
    // before storing any.
    m_table.try_emplace(window.label());
}

Result<void> WindowStateService::restore(WindowControl& window, std::uint32_t flags) {
    std::lock_guard restoring(m_restore_lock);
    std::lock_guard lock(m_table_lock);
    const auto found = m_table.find(window.label());
    if (found != m_table.end() && !found->second.is_empty()) {
        std::optional<Point> placed;
        auto applied = apply_record(window, found->second, flags, placed);
        if (placed) m_normal_places.insert_or_assign(window.label(), *placed);
        return applied;
    }

    // Nothing saved: what the window is now becomes its record, and it is shown whatever its
    // visibility.
    ORLUNE_TRY(auto current, read_record(window, flags));
    m_table.insert_or_assign(window.label(), current);
    if (flags & kVisible) {
        ORLUNE_TRY_VOID(window.show());
        ORLUNE_TRY_VOID(window.set_focus());
    }
    return {};
}

void WindowStateService::moved(WindowControl& window, Point position) {
    if (!(m_flags & kPosition)) return;
    std::unique_lock restoring(m_restore_lock, std::try_to_lock);
    if (!restoring.owns_lock()) return;
    const auto minimized = window.is_minimized();
    if (!minimized || *minimized) return;
    const auto maximized = window.is_maximized();
    if (!maximized) return;
    std::lock_guard lock(m_table_lock);
    SavedWindow& saved = m_table[window.label()];
    // A maximize or un-maximize comes with a move: the record says so at once, not only at the
    // update on close (which a lost display never brings).
    if (m_flags & kMaximized) saved.maximized = *maximized;
    Point before{saved.x, saved.y};
    if (before == position) {
        // A report of the place the record already has (the window system's first word on a
        // restored window) is no move: the place before it stays.
        if (!*maximized) m_normal_places.insert_or_assign(window.label(), position);
        return;
    }
    if (!*maximized) {
        m_normal_places.insert_or_assign(window.label(), position);
    } else if (const auto normal = m_normal_places.find(window.label()); normal != m_normal_places.end()) {
        // A window manager can answer one maximize with several moves (openbox first drops the
        // frame's border, then moves the window): the place before the first is what counts.
        before = normal->second;
    }
    saved.prev_x = before.x;
    saved.prev_y = before.y;
    saved.x = position.x;
    saved.y = position.y;
}

void WindowStateService::resized(WindowControl& window, Extent size) {
    if (!(m_flags & kSize)) return;
    std::unique_lock restoring(m_restore_lock, std::try_to_lock);
    if (!restoring.owns_lock()) return;
    const auto maximized = window.is_maximized();
    const auto minimized = window.is_minimized();
    // Either query failing also drops the event, so the stored size stays the last one known to be
    // normal.
    if (!maximized || *maximized || !minimized || *minimized) return;
    std::lock_guard lock(m_table_lock);
    SavedWindow& saved = m_table[window.label()];
    saved.width = size.width;
    saved.height = size.height;
}

void WindowStateService::close_requested(WindowControl& window) { (void)update(window); }

Result<void> WindowStateService::update(WindowControl& window) {
    std::lock_guard lock(m_table_lock);
    return update_locked(window, m_table[window.label()]);
}

Result<void> WindowStateService::update_locked(WindowControl& window, SavedWindow& saved) {
    ORLUNE_TRY_VOID(update_record(window, m_flags, saved));
    if (!(m_flags & kPosition)) return {};
    ORLUNE_TRY(const bool maximized, window.is_maximized());
    ORLUNE_TRY(const bool minimized, window.is_minimized());
    if (minimized) return {};
    if (!maximized) {
        m_normal_places.insert_or_assign(window.label(), Point{saved.x, saved.y});
    } else if (const auto normal = m_normal_places.find(window.label()); normal != m_normal_places.end()) {
        // Closed right after a maximize the window system has not reported yet: x, y (kept while
        // maximized) are still the normal place, and prev_x, prev_y an older one.
        saved.prev_x = normal->second.x;
        saved.prev_y = normal->second.y;
    }
    return {};
}

Result<void> WindowStateService::save(const std::filesystem::path& file, const WindowLookup& find_window) {
    std::lock_guard lock(m_table_lock);
    for (auto& [label, saved] : m_table) {
        if (auto window = find_window(label)) ORLUNE_TRY_VOID(update_locked(*window, saved));
    }
    return save_table(file, m_table);
}

} // namespace orlune::window_state
