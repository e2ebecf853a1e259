// SPDX-License-Identifier: MIT
// What the sandboxed web processes are told of the Wayland compositor's socket.
#include "shell/wayland_socket.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

struct Case {
    const char* runtime;
    const char* display;
    const char* name;        // nullptr: nothing to change
    const char* link_target; // "" for none
};

TEST(WebProcessDisplay, NamesInTheRuntimeFolderOrALinkToTheSocket) {
    const Case cases[] = {
        {"/run/user/1000", "", nullptr, ""},                                   // unset: wayland-0
        {"/run/user/1000", "wayland-1", nullptr, ""},                          // a name already
        {"/run/user/1000", "/run/user/1000/wayland-1", "wayland-1", ""},
        {"/run/user/1000/", "/run/user/1000//wayland-1", "wayland-1", ""},     // separators
        {"/run/user/1000", "/run/user/1000/./wayland-1", "wayland-1", ""},
        {"/run/user/1000", "/run/user/1000/sub/wayland-1", "app.id.wayland", "/run/user/1000/sub/wayland-1"},
        {"/run/user/1000", "/run/user/1000/../0/wayland-0", "app.id.wayland", "/run/user/0/wayland-0"},
        {"/run/user/1000", "/tmp/nested/wayland-9", "app.id.wayland", "/tmp/nested/wayland-9"},
        {"/run/user/1000", "/run/user/1000", "app.id.wayland", "/run/user/1000"}, // the folder itself
        {"/run/user/1000", "/../run/user/1000/wayland-1", "wayland-1", ""},   // above the root
        {"/run/user/1000", "/", "app.id.wayland", "/"},
        {"", "/tmp/wayland-9", nullptr, ""},          // no runtime folder to put a name in
        {"relative", "/tmp/wayland-9", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.runtime) + " | " + c.display);
        const auto plan = web_process_display(c.runtime, c.display, "app.id");
        if (!c.name) {
            EXPECT_FALSE(plan.has_value());
            continue;
        }
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->name, c.name);
        EXPECT_EQ(plan->link_target, c.link_target);
    }
}

} // namespace
} // namespace orlune::shell
