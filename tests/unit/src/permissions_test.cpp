// SPDX-License-Identifier: MIT
#include "src/permissions/permissions.h"

#include <gtest/gtest.h>

namespace orlune::permissions {
namespace {

using shell::PermissionAnswer;
using shell::PermissionKind;

constexpr std::string_view kWebApp = "https://app.example.test";

// The two platforms' facts: Linux asks for screen sharing and the location only, the WebView2
// runtime for everything it knows.
bool linux_asks(PermissionKind kind) noexcept {
    return kind == PermissionKind::DisplayCapture || kind == PermissionKind::Geolocation;
}
bool windows_asks(PermissionKind kind) noexcept {
    return kind != PermissionKind::StorageAccess && kind != PermissionKind::DeviceEnumeration;
}

TEST(Permissions, the_web_application_gets_its_notifications_and_the_systems_question) {
    const struct {
        PermissionKind kind;
        PermissionAnswer on_linux;
        PermissionAnswer on_windows;
    } cases[] = {
        {PermissionKind::Notifications, PermissionAnswer::Allow, PermissionAnswer::Allow},
        {PermissionKind::PersistentStorage, PermissionAnswer::Allow, PermissionAnswer::Allow},
        {PermissionKind::DisplayCapture, PermissionAnswer::SystemQuestion,
         PermissionAnswer::SystemQuestion},
        {PermissionKind::Geolocation, PermissionAnswer::SystemQuestion,
         PermissionAnswer::SystemQuestion},
        // No question of the system's own on Linux: granting would ask nobody.
        {PermissionKind::Camera, PermissionAnswer::Deny, PermissionAnswer::SystemQuestion},
        {PermissionKind::Microphone, PermissionAnswer::Deny, PermissionAnswer::SystemQuestion},
        {PermissionKind::ClipboardRead, PermissionAnswer::Deny, PermissionAnswer::SystemQuestion},
        {PermissionKind::Other, PermissionAnswer::Deny, PermissionAnswer::SystemQuestion},
        {PermissionKind::DeviceEnumeration, PermissionAnswer::Deny, PermissionAnswer::Deny},
        {PermissionKind::StorageAccess, PermissionAnswer::Deny, PermissionAnswer::Deny},
    };
    for (const auto& c : cases) {
        const shell::PermissionRequest request{c.kind, "https://app.example.test"};
        EXPECT_EQ(decide_permission(request, kWebApp, linux_asks), c.on_linux)
            << shell::permission_kind_name(c.kind);
        EXPECT_EQ(decide_permission(request, kWebApp, windows_asks), c.on_windows)
            << shell::permission_kind_name(c.kind);
    }
}

TEST(Permissions, every_other_origin_is_denied_whatever_it_asks) {
    const std::string_view origins[] = {
        "https://other.test",
        "https://sub.app.example.test",  // a sub-domain is another origin
        "http://app.example.test",       // another scheme
        "https://app.example.test:8443", // another port
        "orlune-app://localhost",        // the local pages ask for nothing
        "app.example.test",              // a bare domain (storage access names sites so)
        "null",
        "",
    };
    const PermissionKind kinds[] = {PermissionKind::Notifications, PermissionKind::Camera,
                                    PermissionKind::Geolocation, PermissionKind::PersistentStorage,
                                    PermissionKind::DisplayCapture};
    for (const auto origin : origins)
        for (const auto kind : kinds)
            EXPECT_EQ(decide_permission({kind, std::string(origin)}, kWebApp, windows_asks),
                      PermissionAnswer::Deny)
                << origin << " " << shell::permission_kind_name(kind);
}

TEST(Permissions, origins_compare_as_origins) {
    // The default port, case and a path in the configured address change nothing.
    EXPECT_EQ(decide_permission({PermissionKind::Notifications, "https://APP.example.test:443"},
                                kWebApp, linux_asks),
              PermissionAnswer::Allow);
    EXPECT_EQ(decide_permission({PermissionKind::Notifications, "http://127.0.0.3:29620"},
                                "http://127.0.0.3:29620/", linux_asks),
              PermissionAnswer::Allow);
    // A web application address that is no origin grants nothing.
    EXPECT_EQ(
        decide_permission({PermissionKind::Notifications, "null"}, "not an address", linux_asks),
        PermissionAnswer::Deny);
}

} // namespace
} // namespace orlune::permissions
