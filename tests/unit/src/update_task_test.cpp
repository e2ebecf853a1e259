// SPDX-License-Identifier: MIT
// What the user is told of an update task, by who started it.
#include "src/updater/update_task.h"

#include <gtest/gtest.h>

namespace orlune::updater {
namespace {

using Kind = UpdateNotice::Kind;

// Checks the wording of the notification for an update notice, and when there is none. The answer
// depends on the notice's kind, on whether the tray or a page started the task, and for some kinds
// on the reason text. Outcomes that need nothing from the user, such as being up to date, stay
// silent for a page but are answered for the tray, where the user asked.
TEST(UpdateNotification, texts_and_silence_by_trigger) {
    struct Case {
        Kind kind;
        Trigger trigger;
        // No value means that no notification may appear; an empty body means a notification with
        // a title alone.
        std::optional<std::pair<std::string, std::string>> shown; // title, body
    };
    const std::vector<Case> cases = {
        {Kind::UpToDate, Trigger::Tray, {{"orlune is up to date", ""}}},
        {Kind::UpToDate, Trigger::Page, std::nullopt},
        {Kind::CheckFailed, Trigger::Tray, {{"Couldn't check for updates", "no route"}}},
        {Kind::CheckFailed, Trigger::Page, std::nullopt},
        {Kind::Updating, Trigger::Tray, {{"Updating orlune to 1.0.2\u2026", ""}}},
        {Kind::Updating, Trigger::Page, {{"Updating orlune to 1.0.2\u2026", ""}}},
        {Kind::Available, Trigger::Page, {{"orlune 1.0.2 is available", "This copy can't update itself: install the new version as you installed this one."}}},
        {Kind::InstallFailed, Trigger::Page, {{"The update to 1.0.2 couldn't be installed", "no route"}}},
        {Kind::Reopening, Trigger::Page, {{"orlune will reopen after the update", ""}}},
        {Kind::Managed, Trigger::Tray, {{"Updates are managed by your organisation",
                                         "Your administrator installs new versions of orlune on this computer."}}},
        {Kind::Managed, Trigger::Page, std::nullopt},
    };
    for (const Case& c : cases) {
        // Every case carries the same version and reason, including kinds that show neither. The
        // empty bodies therefore also prove that the reason does not leak into those texts.
        const UpdateNotice notice{.kind = c.kind, .version = "1.0.2", .reason = "no route"};
        const auto shown = update_notification(notice, c.trigger, "orlune");
        // This has to be an ASSERT: the lines below read both optionals, and after this check the
        // test for one of them covers the other.
        ASSERT_EQ(shown.has_value(), c.shown.has_value()) << static_cast<int>(c.kind);
        if (!shown) continue;
        EXPECT_EQ(shown->title, c.shown->first);
        EXPECT_EQ(shown->body, c.shown->second);
        EXPECT_FALSE(shown->action);
    }
}

// The reason steers the body here: with "no route" the same kind tells the user to install the new
// version as before.
TEST(UpdateNotification, a_package_managers_build_points_to_the_package_manager) {
    const UpdateNotice notice{.kind = Kind::Available, .version = "1.0.2",
                                   .reason = "it was installed as a deb package, which its package manager updates"};
    const auto shown = update_notification(notice, Trigger::Tray, "orlune");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "orlune 1.0.2 is available");
    EXPECT_EQ(shown->body, "Install it with your system's package manager.");
}

TEST(UpdateNotification, the_reason_shown_is_the_last_cause) {
    EXPECT_EQ(short_reason("error sending request for url (https://u.example/latest.json): Failed to "
                           "connect to 127.0.0.3 port 1 after 0 ms: Couldn't connect to server"),
              "Couldn't connect to server");
    EXPECT_EQ(short_reason("The signature verification failed"), "The signature verification failed");
    EXPECT_EQ(short_reason("ends with a colon: "), "ends with a colon: ");
    // A failed check has no release yet, hence the empty version. Of "a: b" just "b" reaches the
    // body, which shows that the notification goes through the same shortening.
    const UpdateNotice notice{.kind = Kind::CheckFailed, .version = {}, .reason = "a: b"};
    EXPECT_EQ(update_notification(notice, Trigger::Tray, "orlune")->body, "b");
}

} // namespace
} // namespace orlune::updater
