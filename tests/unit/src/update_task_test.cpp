// SPDX-License-Identifier: MIT
// What the user is told of an update task, by who started it.
#include "src/updater/update_task.h"

#include <gtest/gtest.h>

namespace orlune::updater {
namespace {

using Kind = app::UpdateNotice::Kind;

TEST(UpdateNotification, texts_and_silence_by_trigger) {
    struct Case {
        Kind kind;
        Trigger trigger;
        std::optional<std::pair<std::string, std::string>> shown; // title, body
    };
    const std::vector<Case> cases = {
        {Kind::UpToDate, Trigger::Tray, {{"orlune is up to date", ""}}},
        {Kind::UpToDate, Trigger::Page, std::nullopt},
        {Kind::CheckFailed, Trigger::Tray, {{"Couldn't check for updates", "no route"}}},
        {Kind::CheckFailed, Trigger::Page, std::nullopt},
        {Kind::Updating, Trigger::Tray, {{"Updating orlune to 1.0.2\u2026", ""}}},
        {Kind::Updating, Trigger::Page, {{"Updating orlune to 1.0.2\u2026", ""}}},
        {Kind::InstallFailed, Trigger::Page, {{"The update to 1.0.2 couldn't be installed", "no route"}}},
        {Kind::Reopening, Trigger::Page, {{"orlune will reopen after the update", ""}}},
    };
    for (const Case& c : cases) {
        const app::UpdateNotice notice{.kind = c.kind, .version = "1.0.2", .reason = "no route"};
        const auto shown = update_notification(notice, c.trigger, "orlune");
        ASSERT_EQ(shown.has_value(), c.shown.has_value()) << static_cast<int>(c.kind);
        if (!shown) continue;
        EXPECT_EQ(shown->title, c.shown->first);
        EXPECT_EQ(shown->body, c.shown->second);
        EXPECT_FALSE(shown->action);
    }
}

} // namespace
} // namespace orlune::updater
