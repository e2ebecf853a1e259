// SPDX-License-Identifier: MIT
#include "shell/win32/webview2_browsing.h"

#include <gtest/gtest.h>

namespace orlune::shell::win32 {
namespace {

using enum BrowsingAction;
using enum KeyOutcome;

// Virtual-key codes as the runtime reports them.
constexpr unsigned kF3 = 0x72, kF5 = 0x74, kLeft = 0x25, kRight = 0x27, kOemPlus = 0xBB,
                   kAdd = 0x6B, kOemMinus = 0xBD, kSubtract = 0x6D, kNumpad0 = 0x60,
                   kBrowserBack = 0xA6;
constexpr KeyModifiers kNone{}, kCtrl{.ctrl = true}, kAlt{.alt = true}, kShift{.shift = true},
    kCtrlShift{.ctrl = true, .shift = true};

TEST(WebView2Browsing, settings_given_to_the_runtime) {
    // The shipped main window: the runtime's browser keys and zoom, no tools.
    EXPECT_EQ(runtime_settings(false, true), (RuntimeSettings{.dev_tools = false,
                                                              .status_bar = false,
                                                              .browser_keys = true,
                                                              .zoom_control = true,
                                                              .context_menus = true}));
    // The shipped splash: none of them.
    EXPECT_EQ(runtime_settings(false, false), (RuntimeSettings{.dev_tools = false,
                                                               .status_bar = false,
                                                               .browser_keys = false,
                                                               .zoom_control = false,
                                                               .context_menus = true}));
    // Test builds: every tool, the browsing keys' zoom only where they are on.
    EXPECT_EQ(runtime_settings(true, false), (RuntimeSettings{.dev_tools = true,
                                                              .status_bar = true,
                                                              .browser_keys = true,
                                                              .zoom_control = false,
                                                              .context_menus = true}));
    EXPECT_EQ(describe(runtime_settings(false, true)),
              "dev-tools=off status-bar=off browser-keys=on zoom-control=on context-menus=on");
}

TEST(WebView2Browsing, who_answers_each_key) {
    const auto web = [](BrowsingAction) {
        return true;
    }; // the web application
    const auto local = [](BrowsingAction) {
        return false;
    }; // a local screen
    const struct {
        unsigned key;
        KeyModifiers modifiers;
        bool on_web;
        KeyDecision decision;
    } cases[] = {
        {kF5, kNone, true, {Runtime, Reload}},
        {'R', kCtrl, true, {Runtime, Reload}},
        {'R', kCtrlShift, true, {Runtime, ReloadBypassingCache}},
        {'F', kCtrl, true, {Runtime, Find}},
        {kOemPlus, kCtrl, true, {Shell, ZoomIn}},
        {kAdd, kCtrl, true, {Shell, ZoomIn}},
        {kOemMinus, kCtrl, true, {Shell, ZoomOut}},
        {kSubtract, kCtrl, true, {Shell, ZoomOut}},
        {'0', kCtrl, true, {Shell, ZoomReset}},
        {kNumpad0, kCtrl, true, {Shell, ZoomReset}},
        {'P', kCtrl, true, {Shell, Print}},
        // back and forward are asked at NavigationStarting, with the entry's address
        {kLeft, kAlt, true, {Runtime, Back}},
        {kRight, kAlt, false, {Runtime, Forward}},
        {kBrowserBack, kNone, false, {Runtime, Back}},
        // on a local screen
        {kF5, kNone, false, {Swallowed, Reload}},
        {'F', kCtrl, false, {Swallowed, Find}},
        {kOemPlus, kCtrl, false, {Swallowed, ZoomIn}},
        {'P', kCtrl, false, {Swallowed, Print}},
        // find next and previous stay for the runtime's find bar; other browser keys go
        {kF3, kNone, true, {Runtime, std::nullopt}},
        {kF3, kShift, true, {Runtime, std::nullopt}},
        {'G', kCtrl, true, {Runtime, std::nullopt}},
        {'S', kCtrl, true, {PageOnly, std::nullopt}},
        {'C', kCtrl, true, {PageOnly, std::nullopt}},
        {'R', kNone, true, {PageOnly, std::nullopt}},
        {kLeft, kNone, true, {PageOnly, std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_key(c.key, c.modifiers, false,
                             c.on_web ? std::function<bool(BrowsingAction)>(web) : local),
                  c.decision)
            << std::hex << c.key << " ctrl " << c.modifiers.ctrl << " shift " << c.modifiers.shift
            << " alt " << c.modifiers.alt << " web " << c.on_web;
    }
    // Developer builds keep every other runtime key; a window handler that is missing allows none.
    EXPECT_EQ(decide_key('S', kCtrl, true, web), (KeyDecision{Runtime, std::nullopt}));
    EXPECT_EQ(decide_key(kF5, kNone, false, nullptr), (KeyDecision{Swallowed, Reload}));
}

TEST(WebView2Browsing, context_menu_entries_and_separators) {
    for (std::string_view kept :
         {"cut", "copy", "paste", "pasteAndMatchStyle", "selectAll", "copyLinkLocation",
          "copyImage", "copyImageLocation", "spellCheck", "emoji", "other", "print"})
        EXPECT_TRUE(keep_context_menu_item(kept, false)) << kept;
    for (std::string_view dropped : {"openLinkInNewWindow", "saveLinkAs", "saveAs", "saveImageAs",
                                     "back", "forward", "reload", "inspectElement"})
        EXPECT_FALSE(keep_context_menu_item(dropped, false)) << dropped;
    EXPECT_TRUE(keep_context_menu_item("inspectElement", true));

    const struct {
        std::vector<bool> separators;
        std::vector<std::size_t> removed;
    } menus[] = {
        {{}, {}},
        {{false, true, false}, {}},
        {{true, false, true}, {0, 2}},
        {{false, true, true, false}, {2}},
        {{false, true, true}, {1, 2}},
        {{true, true}, {0, 1}},
        {{false}, {}},
    };
    for (const auto& menu : menus)
        EXPECT_EQ(separators_to_remove(menu.separators), menu.removed);
}

} // namespace
} // namespace orlune::shell::win32
