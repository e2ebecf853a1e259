// SPDX-License-Identifier: MIT
// The window-state service's decisions, against a recording window: where a restore puts a
// window, what tracking records, the update step and the save.
#include "services/window_state/window_state.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "services/window_state/state_file.h"

namespace orlune::window_state {
namespace {

namespace fs = std::filesystem;

/// A window whose state the test sets and whose changes are written down in order.
class RecordingWindow final : public WindowControl {
public:
    // The label is the key the service files a record under, so two windows with different labels
    // in one test get two separate records.
    explicit RecordingWindow(std::string label = "main") : m_label(std::move(label)) {}

    // These fields are the answers to the queries. The setters below never write to them, so after
    // a restore the window still reports the place and size the test gave it, not the ones it was
    // asked to take.
    Extent size{800, 600};
    Point position{10, 20};
    bool maximized = false;
    bool minimized = false;
    bool visible = false;
    bool decorated = true;
    bool fullscreen = false;
    std::vector<MonitorRect> screens{{0, 0, 1920, 1080}};
    std::string fail_on; ///< the name of an operation that fails
    std::function<void(const char* name)> on_read; ///< runs inside every query, before it answers
    // Only the changing operations are written here; queries leave no trace. An empty list
    // therefore means that the window was not touched, even if its state was read.
    std::vector<std::string> calls;

    const std::string& label() const override { return m_label; }
    Result<Extent> inner_size() override { return read("inner_size", size); }
    Result<Point> outer_position() override { return read("outer_position", position); }
    Result<bool> is_maximized() override { return read("is_maximized", maximized); }
    Result<bool> is_minimized() override { return read("is_minimized", minimized); }
    Result<bool> is_visible() override { return read("is_visible", visible); }
    Result<bool> is_decorated() override { return read("is_decorated", decorated); }
    Result<bool> is_fullscreen() override { return read("is_fullscreen", fullscreen); }
    Result<std::vector<MonitorRect>> monitors() override { return read("monitors", screens); }

    Result<void> set_decorations(bool value) override { return act(fmt::format("set_decorations {}", value)); }
    Result<void> set_position(Point p) override { return act(fmt::format("set_position {},{}", p.x, p.y)); }
    Result<void> set_inner_size(Extent s) override { return act(fmt::format("set_inner_size {}x{}", s.width, s.height)); }
    Result<void> maximize() override { return act("maximize"); }
    Result<void> set_fullscreen(bool value) override { return act(fmt::format("set_fullscreen {}", value)); }
    Result<void> show() override { return act("show"); }
    Result<void> set_focus() override { return act("set_focus"); }

private:
    // The value is a parameter by copy, taken before the hook runs. A field the hook changes
    // during a query shows up in the next query, not in the one being answered.
    template <class T>
    Result<T> read(const char* name, T value) {
        if (on_read) on_read(name);
        // Queries carry no arguments, so the name must match in full, unlike in act() below.
        if (fail_on == name) return fail("{} failed", name);
        return value;
    }
    Result<void> act(std::string call) {
        // A call is logged with its arguments, so the failing name is compared as a prefix:
        // "set_inner_size" matches "set_inner_size 1000x700". The empty check is needed because
        // every string starts with an empty one, and then each call would fail. This has to be
        // worked out before the next line moves the string away.
        const bool failing = !fail_on.empty() && call.starts_with(fail_on);
        // The failing call is logged as well, so a test sees the step at which a sequence stopped
        // as the last entry.
        calls.push_back(std::move(call));
        if (failing) return fail("{} failed", fail_on);
        return {};
    }
    std::string m_label;
};

using Calls = std::vector<std::string>;

// In order: width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen. The
// window is 1000 x 700 at (300, 200) and was at (50, 60) before that. The two places differ so
// that a test can tell which of them was used.
const SavedWindow kPlaced{1000, 700, 300, 200, 50, 60, false, true, true, false};

// Takes the record by value, so the shared constants stay as they are and each case states only
// the fields in which it differs.
SavedWindow with(SavedWindow saved, auto change) {
    change(saved);
    return saved;
}

// ---- Monitor test: corners on the edges ---------------------------------------------------

struct CornerCase {
    const char* name;
    std::int32_t x, y;
    std::uint32_t width, height;
    // True when at least one of the four corners lies on one of the monitors.
    bool on_a_monitor;
};

class CornerTest : public ::testing::TestWithParam<CornerCase> {};

// A monitor covers left <= x < left + width, and the same holds downwards. The second one starts
// at 1920 and is 1280 wide, so x = 3199 is on it and x = 3200 is not.
TEST_P(CornerTest, LeftAndTopEdgesInsideRightAndBottomOutside) {
    // Two monitors side by side and one below-left, with a gap between them.
    const std::vector<MonitorRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {-1000, 2000, 800, 600}};
    const CornerCase& c = GetParam();
    // Only place and size are set from the case; the other fields keep their defaults.
    SavedWindow saved;
    saved.x = c.x;
    saved.y = c.y;
    saved.width = c.width;
    saved.height = c.height;
    EXPECT_EQ(has_corner_on_a_monitor(saved, monitors), c.on_a_monitor);
}

// The gap case has its corners at (-1100, 1500), (1900, 1500), (-1100, 2800) and (1900, 2800). It
// covers the whole third monitor and still counts as off, because corners are tested and not
// overlap. In the last case x + width is 6442450895, which does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CornerTest,
    ::testing::Values(
        CornerCase{"inside", 100, 100, 400, 300, true},
        CornerCase{"top_left_on_origin", 0, 0, 10, 10, true},
        CornerCase{"top_left_on_right_edge", 3200, 100, 10, 10, false},    // 1920 + 1280
        CornerCase{"top_left_just_inside_right", 3199, 100, 10, 10, true},
        CornerCase{"top_left_on_bottom_edge", 2000, 1024, 10, 10, false},  // below the second monitor
        CornerCase{"top_left_just_inside_bottom", 2000, 1023, 10, 10, true},
        CornerCase{"top_right_on_left_edge", -10, 100, 10, 10, true},      // x + width = 0
        CornerCase{"top_right_left_of_left_edge", -11, 100, 10, 10, false},
        CornerCase{"bottom_left_on_top_edge", 100, -10, 10, 10, true},     // y + height = 0
        CornerCase{"bottom_left_above_top_edge", 100, -11, 10, 10, false},
        CornerCase{"bottom_right_only", -1100, 1900, 110, 110, true},      // (-990, 2010)
        CornerCase{"spans_gap_no_corner_inside", -1100, 1500, 3000, 1300, false},
        CornerCase{"monitor_gone", 5000, 5000, 1280, 800, false},
        CornerCase{"huge_does_not_wrap", 2147483600, 2147483600, 4294967295u, 4294967295u, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Restore -------------------------------------------------------------------------------

struct RestoreCase {
    const char* name;
    std::optional<SavedWindow> saved; ///< nothing: no record for the label
    // Given both to the service and to the restore call, so the two agree in each case.
    std::uint32_t flags;
    // The whole sequence is compared, so an extra, missing or reordered call fails the case.
    Calls expected;
};

class RestoreTest : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreTest, AppliesTheRecordInOrder) {
    const RestoreCase& c = GetParam();
    WindowStateService service(c.flags);
    // Without a record the table stays empty, which is the path where the restore only shows and
    // focuses the window.
    if (c.saved) service.set_table({{"main", *c.saved}});
    // Its one monitor is 1920 x 1080 at the origin. That is what makes (300, 200) a place to go to
    // and x = 4000 one that is skipped.
    RecordingWindow window;
    ASSERT_TRUE(service.restore(window, c.flags).has_value());
    EXPECT_EQ(window.calls, c.expected);
}

// The order is decorations, position, size, maximize, fullscreen, show, focus. A maximized record
// is placed at prev (50, 60) rather than at its own (0, 0), and before the maximize, so that
// un-maximizing has a normal place to return to. A record with visible false drops both show and
// focus. A record equal to a default one is treated as absent; changing one field is enough to
// have it applied, even with its position of (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreTest,
    ::testing::Values(
        RestoreCase{"placed", kPlaced, kAllFlags,
                    {"set_decorations true", "set_position 300,200", "set_inner_size 1000x700",
                     "set_fullscreen false", "show", "set_focus"}},
        RestoreCase{"maximized_goes_to_previous_place",
                    with(kPlaced, [](auto& s) { s.maximized = true; s.x = 0; s.y = 0; }), kAllFlags,
                    {"set_decorations true", "set_position 50,60", "set_inner_size 1000x700", "maximize",
                     "set_fullscreen false", "show", "set_focus"}},
        RestoreCase{"off_every_monitor_keeps_the_place",
                    with(kPlaced, [](auto& s) { s.x = 4000; s.y = 100; }), kAllFlags,
                    {"set_decorations true", "set_inner_size 1000x700", "set_fullscreen false", "show",
                     "set_focus"}},
        RestoreCase{"hidden_undecorated_fullscreen",
                    with(kPlaced, [](auto& s) { s.visible = false; s.decorated = false; s.fullscreen = true; }),
                    kAllFlags,
                    {"set_decorations false", "set_position 300,200", "set_inner_size 1000x700",
                     "set_fullscreen true"}},
        RestoreCase{"no_position_flag", kPlaced, kAllFlags & ~kPosition,
                    {"set_decorations true", "set_inner_size 1000x700", "set_fullscreen false", "show",
                     "set_focus"}},
        RestoreCase{"no_record_shows_the_window", std::nullopt, kAllFlags, {"show", "set_focus"}},
        RestoreCase{"empty_record_counts_as_none", SavedWindow{}, kAllFlags, {"show", "set_focus"}},
        RestoreCase{"almost_empty_record_is_applied", with(SavedWindow{}, [](auto& s) { s.visible = false; }),
                    kAllFlags & ~kSize, {"set_decorations true", "set_position 0,0", "set_fullscreen false"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no record for the label, the window is shown and focused and then gets a record made from
// its own answers.
TEST(WindowStateService, NewLabelRecordsTheWindowAsItIs) {
    WindowStateService service;
    RecordingWindow window;
    window.visible = false; // created hidden: recorded so, and shown all the same
    window.maximized = true;
    service.window_created(window);
    EXPECT_EQ(window.calls, (Calls{"show", "set_focus"}));
    // The size and place are taken although the window is maximized, which the update step would
    // not do to an existing record. There is no earlier place yet, so prev stays (0, 0).
    EXPECT_EQ(service.table().at("main"), (SavedWindow{800, 600, 10, 20, 0, 0, true, false, true, false}));
}

// A step that fails ends the restore: fullscreen, show and focus do not follow, and the steps
// already done are not taken back. The record must survive unchanged so that the next start can
// try again with it.
TEST(WindowStateService, FailedRestoreStopsAtTheFailingStepAndKeepsARecord) {
    WindowStateService service;
    service.set_table({{"main", kPlaced}});
    RecordingWindow window;
    window.fail_on = "set_inner_size";
    service.window_created(window);
    EXPECT_EQ(window.calls, (Calls{"set_decorations true", "set_position 300,200", "set_inner_size 1000x700"}));
    EXPECT_EQ(service.table().at("main"), kPlaced);

    // This label has no record, so the failure comes from reading the window's state. It comes
    // before any change, which is why not even show is logged.
    RecordingWindow unreadable("splashscreen");
    unreadable.fail_on = "is_visible";
    service.window_created(unreadable);
    EXPECT_TRUE(unreadable.calls.empty());
    EXPECT_EQ(service.table().at("splashscreen"), SavedWindow{}); // a label seen once stays
}

// ---- Tracking ------------------------------------------------------------------------------

struct TrackCase {
    const char* name;
    bool maximized;
    bool minimized;
    SavedWindow after_move;   ///< the record after a move to (700, 500)
    SavedWindow after_resize; ///< the record after a resize to 640 x 480
};

class TrackTest : public ::testing::TestWithParam<TrackCase> {};

// Both reports go to the same service, one after the other, so the record after the resize builds
// on the one after the move.
TEST_P(TrackTest, RecordsMovesAndResizesByWindowState) {
    const TrackCase& c = GetParam();
    WindowStateService service;
    service.set_table({{"main", kPlaced}});
    RecordingWindow window;
    // A report carries only a place or a size. The service has to ask the window whether it is
    // maximized or minimized, so these must be set before the reports come.
    window.maximized = c.maximized;
    window.minimized = c.minimized;
    service.moved(window, {700, 500});
    EXPECT_EQ(service.table().at("main"), c.after_move);
    service.resized(window, {640, 480});
    EXPECT_EQ(service.table().at("main"), c.after_resize);
    // Tracking may read the window but must not change it.
    EXPECT_TRUE(window.calls.empty());
}

// A move shifts the old place into prev and then stores the new one: (300, 200) becomes prev and
// (700, 500) becomes x and y.
const SavedWindow kMoved = with(kPlaced, [](auto& s) { s.prev_x = 300; s.prev_y = 200; s.x = 700; s.y = 500; });

// While maximized, a move is still recorded and sets the flag, but the resize is dropped, so the
// normal size of 1000 x 700 is kept for later. While minimized, neither report changes anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackTest,
    ::testing::Values(
        TrackCase{"normal", false, false, kMoved, with(kMoved, [](auto& s) { s.width = 640; s.height = 480; })},
        TrackCase{"maximized_moves_only", true, false, with(kMoved, [](auto& s) { s.maximized = true; }),
                  with(kMoved, [](auto& s) { s.maximized = true; })},
        TrackCase{"minimized_nothing", false, true, kPlaced, kPlaced}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowStateService, AReportOfTheRecordedPlaceIsNoMove) {
    // The shell reports a window's first settled place, which for a restored window is the
    // record's own: the place before it must stay, and a maximize after it comes back there.
    for (const bool maximized : {false, true}) {
        SCOPED_TRACE(maximized ? "maximized" : "normal");
        WindowStateService service;
        service.set_table({{"main", kPlaced}});
        RecordingWindow window;
        window.maximized = maximized;
        // Treated as a move, this would shift (300, 200) into prev and lose (50, 60). Only the
        // maximized flag may change here.
        service.moved(window, {kPlaced.x, kPlaced.y});
        EXPECT_EQ(service.table().at("main"), with(kPlaced, [&](auto& s) { s.maximized = maximized; }));
        window.maximized = true;
        // Now the place does change, so the recorded (300, 200) has to become prev, whether or not
        // the window was already maximized at the first report.
        service.moved(window, {0, 0});
        const SavedWindow saved = service.table().at("main");
        EXPECT_EQ((Point{saved.prev_x, saved.prev_y}), (Point{kPlaced.x, kPlaced.y}));
    }
}

/// A window that reports a move, as a window system may do at once, while it is being restored.
class EchoingWindow final : public WindowControl {
public:
    // Holds references only: the service and the inner window must both outlive this one.
    EchoingWindow(WindowStateService& service, RecordingWindow& inner) : m_service(service), m_inner(inner) {}
    const std::string& label() const override { return m_inner.label(); }
    Result<Extent> inner_size() override { return m_inner.inner_size(); }
    Result<Point> outer_position() override { return m_inner.outer_position(); }
    Result<bool> is_maximized() override { return m_inner.is_maximized(); }
    Result<bool> is_minimized() override { return m_inner.is_minimized(); }
    Result<bool> is_visible() override { return m_inner.is_visible(); }
    Result<bool> is_decorated() override { return m_inner.is_decorated(); }
    Result<bool> is_fullscreen() override { return m_inner.is_fullscreen(); }
    Result<std::vector<MonitorRect>> monitors() override { return m_inner.monitors(); }
    Result<void> set_decorations(bool value) override { return m_inner.set_decorations(value); }
    Result<void> set_position(Point p) override {
        // Runs inside the service's own restore, on the same thread, so the service is entered a
        // second time before the first call has returned. It passes itself, so the state the
        // service asks for is that of the inner window.
        m_service.moved(*this, p);
        return m_inner.set_position(p);
    }
    Result<void> set_inner_size(Extent s) override {
        m_service.resized(*this, s);
        return m_inner.set_inner_size(s);
    }
    Result<void> maximize() override { return m_inner.maximize(); }
    Result<void> set_fullscreen(bool value) override { return m_inner.set_fullscreen(value); }
    Result<void> show() override { return m_inner.show(); }
    Result<void> set_focus() override { return m_inner.set_focus(); }

private:
    WindowStateService& m_service;
    RecordingWindow& m_inner;
};

// The restore places the window at prev, (50, 60), and that comes back as a move. If it were
// recorded, the record's (0, 0) would be shifted into prev, and the maximized flag could be lost
// too, since the inner window still answers that it is not maximized.
TEST(WindowStateService, MovesDuringARestoreAreNotRecorded) {
    WindowStateService service;
    const SavedWindow maximized = with(kPlaced, [](auto& s) { s.maximized = true; s.x = 0; s.y = 0; });
    service.set_table({{"main", maximized}});
    RecordingWindow inner;
    EchoingWindow window(service, inner);
    ASSERT_TRUE(service.restore(window, kAllFlags).has_value());
    EXPECT_EQ(service.table().at("main"), maximized); // prev_x/prev_y still the place to come back to
}

// ---- Maximize and close: the place to come back to ---------------------------------------

struct MaximizeStep {
    bool maximized;
    // Set on the window in every step, also when no move is reported, so a query at close sees it.
    Point position;
    bool reported; ///< the window system reported the move (a close can come first)
};

struct MaximizeCase {
    const char* name;
    std::optional<SavedWindow> saved; ///< the record the window is restored from
    std::vector<MaximizeStep> steps;
    Point expected_prev;
};

class WindowStateMaximize : public ::testing::TestWithParam<MaximizeCase> {};

// Each case creates the window, plays its steps and closes it while maximized. The place to come
// back to must then be the last one the window had while it was normal.
TEST_P(WindowStateMaximize, PrevIsTheLastNormalPlace) {
    const MaximizeCase& c = GetParam();
    WindowStateService service;
    if (c.saved) service.set_table({{"main", *c.saved}});
    RecordingWindow window; // made at 10,20, before the window manager placed it
    service.window_created(window);
    for (const MaximizeStep& step : c.steps) {
        // State and place are set before the report, so that what the service asks during the
        // report agrees with it.
        window.maximized = step.maximized;
        window.position = step.position;
        if (step.reported) service.moved(window, step.position);
    }
    // The close reads the window itself. In cases with an unreported step this is the first time
    // the service can learn that the window is maximized.
    service.close_requested(window);
    const SavedWindow saved = service.table().at("main");
    EXPECT_TRUE(saved.maximized);
    EXPECT_EQ((Point{saved.prev_x, saved.prev_y}), c.expected_prev);
}

const SavedWindow kMaximized = with(kPlaced, [](auto& s) { s.maximized = true; s.x = 0; s.y = 0; });

// With two reports, (149, 99) arrives when the window is already maximized, so it must not replace
// (150, 100) as prev. With an unreported maximize, the close finds the window maximized and (150,
// 100) still in x and y, and that becomes prev. In the last case the window has since been moved
// normally to (300, 200), so the older (50, 60) no longer counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowStateMaximize,
    ::testing::Values(
        MaximizeCase{"maximize_reported", std::nullopt, {{false, {150, 100}, true}, {true, {0, 0}, true}}, {150, 100}},
        MaximizeCase{"maximize_reported_as_two_moves", std::nullopt,
                     {{false, {150, 100}, true}, {true, {149, 99}, true}, {true, {0, 0}, true}}, {150, 100}},
        MaximizeCase{"closed_before_the_maximize_was_reported", std::nullopt,
                     {{false, {150, 100}, true}, {true, {0, 0}, false}}, {150, 100}},
        MaximizeCase{"restored_maximized_then_its_move_reported", kMaximized, {{true, {0, 0}, true}}, {50, 60}},
        MaximizeCase{"restored_maximized_closed_at_once", kMaximized, {{true, {0, 0}, false}}, {50, 60}},
        MaximizeCase{"unmaximized_moved_and_maximized_again", kMaximized,
                     {{false, {50, 60}, true}, {false, {300, 200}, true}, {true, {0, 0}, false}}, {300, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Update step ---------------------------------------------------------------------------

struct UpdateCase {
    const char* name;
    bool maximized;
    bool minimized;
    Extent size;
    SavedWindow expected;
};

class UpdateTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTest, StoresWhatTheWindowStateAllows) {
    const UpdateCase& c = GetParam();
    RecordingWindow window;
    window.maximized = c.maximized;
    window.minimized = c.minimized;
    window.size = c.size;
    // Differs from the starting record in both numbers, so a place that was stored cannot be taken
    // for one that was kept. A negative x is a valid place, left of the origin.
    window.position = {-40, 900};
    window.visible = true;
    window.decorated = false;
    window.fullscreen = true;
    // Starting from a filled record shows which fields the update leaves alone; in a default one a
    // kept field would look like an unset one.
    SavedWindow saved = kPlaced;
    ASSERT_TRUE(update_record(window, kAllFlags, saved).has_value());
    EXPECT_EQ(saved, c.expected);
}

// Decorations and fullscreen are stored in each of the cases below, whatever becomes of the place
// and size.
const SavedWindow kStates = with(kPlaced, [](auto& s) { s.decorated = false; s.fullscreen = true; });

// A size with a zero side is dropped as a whole, so 0 x 480 does not store the 480, yet the place
// is still taken. Unlike a reported move, the update leaves prev at (50, 60) when it stores a new
// x and y.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateTest,
    ::testing::Values(
        UpdateCase{"normal", false, false, {640, 480},
                   with(kStates, [](auto& s) { s.width = 640; s.height = 480; s.x = -40; s.y = 900; })},
        UpdateCase{"zero_width_keeps_size", false, false, {0, 480},
                   with(kStates, [](auto& s) { s.x = -40; s.y = 900; })},
        UpdateCase{"maximized_keeps_place_and_size", true, false, {1920, 1080},
                   with(kStates, [](auto& s) { s.maximized = true; })},
        UpdateCase{"minimized_keeps_place_and_size", false, true, {640, 480}, kStates}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks only that the failure is passed on. It makes no claim about the fields of the record
// afterwards.
TEST(WindowStateService, UpdateFailureIsReported) {
    RecordingWindow window;
    window.fail_on = "is_minimized";
    SavedWindow saved = kPlaced;
    EXPECT_FALSE(update_record(window, kAllFlags, saved).has_value());
}

// ---- Save ----------------------------------------------------------------------------------

class WindowStateSave : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name give each test a directory of its own, so runs side
        // by side do not meet. The directory is removed and not created here: the save has to make
        // it.
        m_file = fs::temp_directory_path() /
                 ("orlune-window-state-save-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                 kStateFileName;
        fs::remove_all(m_file.parent_path());
    }
    // Runs after a failed assertion too, so no state file is left behind for a later run.
    void TearDown() override { fs::remove_all(m_file.parent_path()); }
    fs::path m_file;
};

TEST_F(WindowStateSave, UpdatesLiveWindowsAndKeepsClosedOnes) {
    WindowStateService service;
    service.set_table({{"main", kPlaced}, {"splashscreen", kPlaced}});
    RecordingWindow live("main");
    live.visible = true;
    live.size = {1100, 750};
    live.position = {5, 6};
    // The save asks for each window by label. A null answer means that the window is gone, and its
    // record is written as it stands; otherwise the save owns the returned window, here a copy of
    // the live one.
    ASSERT_TRUE(service
                    .save(m_file,
                          [&live](std::string_view label) -> std::unique_ptr<WindowControl> {
                              if (label != "main") return nullptr; // the splash closed earlier
                              return std::make_unique<RecordingWindow>(live);
                          })
                    .has_value());
    const SavedWindowTable expected = {
        {"main", with(kPlaced, [](auto& s) { s.width = 1100; s.height = 750; s.x = 5; s.y = 6; })},
        {"splashscreen", kPlaced}};
    // Reading the file back tests the writing and the reading together, including the record of
    // the window that was closed.
    EXPECT_EQ(load_table(m_file), expected);
}

TEST_F(WindowStateSave, FailedUpdateWritesNothing) {
    WindowStateService service;
    service.set_table({{"main", kPlaced}});
    const auto saved = service.save(m_file, [](std::string_view) -> std::unique_ptr<WindowControl> {
        auto window = std::make_unique<RecordingWindow>();
        // The size query fails while the record is being updated, which is before anything may
        // reach the file.
        window->fail_on = "inner_size";
        return window;
    });
    EXPECT_FALSE(saved.has_value());
    EXPECT_FALSE(fs::exists(m_file));
}

TEST_F(WindowStateSave, ASaveFromInsideAWindowQueryWritesTheRecordsAsReported) {
    // The display server goes while the save at exit asks the window where it is: the shell's
    // callback for that, on the same thread and inside the query, saves with no window
    // reachable and ends the process. That save must neither wait for the outer one's lock nor
    // ask the window again: the file holds the place last reported (and what the interrupted
    // update had already been told).
    WindowStateService service;
    service.set_table({{"main", kPlaced}});
    RecordingWindow live("main");
    live.visible = true;
    // Shifts (300, 200) into prev, which is why the record expected below has it there.
    service.moved(live, {40, 30});
    service.resized(live, {900, 500});
    // The same size as was just reported, so the expected record does not depend on whether the
    // interrupted update had already stored it.
    live.size = {900, 500};
    live.position = {700, 700}; // never answered: the query that would tell it is the one lost
    int inner_saves = 0;
    live.on_read = [&](const char* name) {
        // Other queries return at the first test and leave the counter alone. The first place
        // query finds 0 and goes on; a later one finds 1 or more and returns, so the nested save
        // runs once.
        if (std::string_view(name) != "outer_position" || inner_saves++) return;
        ASSERT_TRUE(service.save(m_file, [](std::string_view) { return nullptr; }).has_value());
        // The file must be checked here, inside the query. In this test the outer save goes on
        // afterwards and may write the file again with the place it is then told.
        EXPECT_EQ(load_table(m_file).at("main"),
                  with(kPlaced, [](auto& s) { s.x = 40; s.y = 30; s.prev_x = 300; s.prev_y = 200;
                                              s.width = 900; s.height = 500; }));
    };
    (void)service.save(m_file, [&live](std::string_view) { return std::make_unique<RecordingWindow>(live); });
    // Shows that the hook was reached at all. Without this, a save that never asked for the place
    // would skip the checks inside the hook and pass.
    EXPECT_EQ(inner_saves, 1);
}

} // namespace
} // namespace orlune::window_state
