// SPDX-License-Identifier: MIT
// The window-state service's logic, free of any toolkit: the table of records, the restore of a
// new window, the tracking of moves and resizes, the update from a live window and the save.
// The shell binds it to its windows through WindowControl.
//
// Threads: every call comes from the main (window) thread. The table lock guards the records;
// the restore lock is held for a whole restore, and the move and resize handlers only try it,
// so the moves and resizes a restore causes itself are not recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "services/window_state/saved_window.h"

namespace orlune::window_state {

/// A point in physical pixels.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};
/// A size in physical pixels.
struct Extent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Extent&) const = default;
};
/// A monitor's rectangle in physical pixels.
struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// What the service needs of one live window. Sizes and positions are physical pixels; a
/// failure ends the step that asked.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual const std::string& label() const = 0;

    virtual Result<Extent> inner_size() = 0;
    virtual Result<Point> outer_position() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_decorated() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    /// Every monitor of the window's display.
    virtual Result<std::vector<MonitorRect>> monitors() = 0;

    virtual Result<void> set_decorations(bool decorated) = 0;
    virtual Result<void> set_position(Point position) = 0;
    virtual Result<void> set_inner_size(Extent size) = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> set_fullscreen(bool fullscreen) = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> set_focus() = 0;
};

/// True when a corner of the record's rectangle (x, y, x + width, y + height) lies on one of
/// the monitors (left and top edges inside, right and bottom edges outside).
bool has_corner_on_a_monitor(const SavedWindow& saved, std::span<const MonitorRect> monitors);

/// The restore lock. Unlike std::mutex it may be tried by the thread that holds it (a window
/// system can report a move while the restore that caused it is still running): the try fails.
class RestoreLock {
public:
    void lock() noexcept {
        while (m_held.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    bool try_lock() noexcept { return !m_held.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held{false};
};

/// The service's state for the life of the application.
class WindowStateService {
public:
    /// `flags`: the StateFlags restored and recorded (without kPosition where the window
    /// system places windows itself).
    explicit WindowStateService(std::uint32_t flags = kAllFlags) : m_flags(flags) {}

    std::uint32_t flags() const noexcept { return m_flags; }

    /// Replaces the table with the file's records (an empty table when the file is missing or
    /// invalid; the file is not changed).
    void load(const std::filesystem::path& file);
    /// A copy of the table.
    SavedWindowTable table() const;
    /// Replaces the table (tests, and the file loaded elsewhere).
    void set_table(SavedWindowTable table);

    /// A window was built: restore it, and keep a record for its label from now on.
    void window_created(WindowControl& window);
    /// Puts `window` back as its record says (or records how it is now, for a new label), then
    /// shows and focuses it when its record or the window says visible. Stops at the first
    /// failure.
    Result<void> restore(WindowControl& window, std::uint32_t flags);

    /// The window moved to `position`: recorded unless a restore is running or the window is
    /// minimized. A move of a normal window keeps the old place as prev_x, prev_y; a move while
    /// maximized keeps there the window's last normal place (see `m_normal_places`), so that
    /// however many moves a maximize brings, prev_x, prev_y stay the place to come back to.
    /// The record's maximized flag becomes the window's.
    void moved(WindowControl& window, Point position);
    /// The window's inner size became `size`: recorded unless a restore is running or the
    /// window is maximized or minimized.
    void resized(WindowControl& window, Extent size);
    /// The user asked to close the window: its record is updated from it.
    void close_requested(WindowControl& window);
    /// Updates the window's record from the live window (see `update_record`). A maximized
    /// window's prev_x, prev_y become its last normal place: the maximize may not have been
    /// reported yet when the window is closed right after it.
    Result<void> update(WindowControl& window);

    /// Finds a live window by label; null when it no longer exists.
    using WindowLookup = std::function<std::unique_ptr<WindowControl>(std::string_view label)>;
    /// Updates the record of every label whose window still exists, then writes the file.
    /// The first failure ends the save with nothing written.
    Result<void> save(const std::filesystem::path& file, const WindowLookup& find_window);

private:
    /// `update_record`, then the prev_x, prev_y of a maximized window (see `update`). Called with
    /// the table lock held.
    Result<void> update_locked(WindowControl& window, SavedWindow& saved);

    std::uint32_t m_flags;
    /// Recursive: a save may come from inside a window query of an update or a save, on the
    /// same thread (the display server went away during the query, and the shell's callback for
    /// that writes the file from the records as they are, then ends the process).
    mutable std::recursive_mutex m_table_lock;
    RestoreLock m_restore_lock;
    SavedWindowTable m_table;
    /// Label -> the place the live window last had while neither maximized nor minimized: set
    /// by a restore that placed it, by its moves and by updates while it is normal. Guarded by
    /// the table lock; never saved (the record's prev_x, prev_y carry it).
    std::map<std::string, Point, std::less<>> m_normal_places;
};

/// The update step: state read from `window` into `saved` under `flags`. Position and size are
/// kept while the window is maximized or minimized; a size with a zero side is not stored;
/// prev_x and prev_y are never changed.
Result<void> update_record(WindowControl& window, std::uint32_t flags, SavedWindow& saved);

} // namespace orlune::window_state
