// SPDX-License-Identifier: MIT
#include "shell/canvas.h"

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

TEST(PageCanvas, the_shells_own_pages_are_dark_and_every_other_document_the_engines) {
    constexpr std::string_view kDark = "#080809";
    struct Case {
        const char* address;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"orlune-app://localhost/splash.html", "#080809"},
        {"orlune-app://localhost/offline.html?from=https%3A%2F%2Fapp.example%2F", "#080809"},
        {"orlune-app://localhost/", "#080809"},
        // Look-alikes of the local origin are someone else's pages.
        {"orlune-app://localhost:8080/offline.html", std::nullopt},
        {"orlune-app://localhost.example/offline.html", std::nullopt},
        {"https://localhost/offline.html", std::nullopt},
        // The web application, other sites, the engine's own pages, no page yet.
        {"https://app.orlune.example/login", std::nullopt},
        {"http://127.0.0.3:28613/", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(page_canvas(c.address, kDark), c.expected) << c.address;
}

TEST(PageCanvas, without_a_local_colour_every_page_is_the_engines) {
    EXPECT_EQ(page_canvas("orlune-app://localhost/offline.html", ""), std::nullopt);
}

} // namespace
} // namespace orlune::shell
