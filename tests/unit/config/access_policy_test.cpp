// SPDX-License-Identifier: MIT
#include "config/access_policy.h"

#include <set>

#include <gtest/gtest.h>

namespace orlune::config {
namespace {

// Tests the table that decides which page may run which operation. The names in the table are
// checked for form and uniqueness, then is_listed is checked against the same list, and last
// is_granted is checked for combinations of operation, page origin and window label.
TEST(AccessPolicy, grants_distinct_well_formed_operations) {
    const auto granted = granted_operations();
    // A set drops duplicates, so equal sizes mean that no operation is listed twice.
    EXPECT_EQ(std::set<std::string_view>(granted.begin(), granted.end()).size(), granted.size());
    // Each name is "area.operation" in lower case, as the shell names them.
    for (std::string_view op : granted) {
        const auto dot = op.find('.');
        // npos is ruled out before dot + 1 is used, because npos + 1 wraps to 0 and would pass the
        // size test. For "event.listen" the dot is at 5 and 6 < 12, so both parts are non-empty;
        // the second find refuses another dot.
        EXPECT_TRUE(dot != 0 && dot != std::string_view::npos && dot + 1 < op.size() &&
                    op.find('.', dot + 1) == std::string_view::npos &&
                    op.find_first_not_of("abcdefghijklmnopqrstuvwxyz_.") == std::string_view::npos)
            << op;
    }
}

TEST(AccessPolicy, lists_exactly_the_operations_of_its_table) {
    for (std::string_view operation : granted_operations()) EXPECT_TRUE(is_listed(operation)) << operation;
    // Names without an area, and the empty name, must not be found in the table.
    for (std::string_view other : {"retry_connection", "check_for_updates", "open_auth", "menu", ""})
        EXPECT_FALSE(is_listed(other)) << other;
}

// A grant needs all three values to fit. opener.open_url is granted to a local page in "main" but
// refused to a remote page in the same window. On the splash screen window.toggle_maximize is
// granted while window.start_drag is refused, so a grant does not extend to the rest of its area.
TEST(AccessPolicy, decides_by_operation_origin_and_window) {
    const struct {
        std::string_view operation;
        PageOrigin origin;
        std::string_view window;
        bool granted;
    } cases[] = {
        {"event.listen", PageOrigin::Local, "splashscreen", true},
        {"event.listen", PageOrigin::Remote, "main", false}, // the web application: nothing
        {"event.listen", PageOrigin::Local, "settings", false}, // any other window: nothing
        {"event.listen", PageOrigin::Local, "Main", false},     // labels are exact
        {"window.toggle_maximize", PageOrigin::Local, "splashscreen", true},
        {"window.start_drag", PageOrigin::Local, "splashscreen", false},
        {"window.close", PageOrigin::Local, "main", false},
        {"window.hide", PageOrigin::Local, "main", false},
        {"window.set_position", PageOrigin::Local, "main", false},
        {"opener.open_url", PageOrigin::Local, "main", true},
        {"opener.open_url", PageOrigin::Remote, "main", false},
        {"process.exit", PageOrigin::Local, "main", false},
        {"process.restart", PageOrigin::Local, "main", false},
        {"log.write", PageOrigin::Local, "main", true},
        {"window_state.save", PageOrigin::Local, "main", false}, // the file is written at exit only
        {"window_state.restore", PageOrigin::Local, "splashscreen", false},
        {"window_state.filename", PageOrigin::Local, "main", false},
        {"retry_connection", PageOrigin::Local, "main", false}, // commands are not in the table
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_granted(c.operation, c.origin, c.window), c.granted)
            << c.operation << " " << c.window;
}

} // namespace
} // namespace orlune::config
