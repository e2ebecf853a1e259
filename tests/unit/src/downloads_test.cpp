// SPDX-License-Identifier: MIT
#include "src/downloads/downloads.h"

#include <gtest/gtest.h>

namespace orlune::downloads {
namespace {

constexpr std::string_view kWebApp = "https://app.example.test";
constexpr std::string_view kAppPage = "https://app.example.test/reports";
constexpr std::string_view kOtherPage = "https://ads.other.test/frame";

TEST(Downloads, only_the_web_applications_pages_start_downloads) {
    const struct {
        std::string_view url;
        std::string_view referrer;
        std::string_view page;
        bool allowed;
    } cases[] = {
        // the server's attachment, from a link or a script of the web application
        {"https://app.example.test/export?id=4", kAppPage, kAppPage, true},
        {"https://APP.example.test/export", "", kAppPage, true}, // no referrer sent
        {"http://app.example.test:8080/export", kAppPage, kAppPage, true},
        // another host's file, or the web application's file asked for by another site's frame
        {"https://files.other.test/x.zip", kAppPage, kAppPage, false},
        {"https://app.example.test/export", kOtherPage, kAppPage, false},
        {"https://sub.app.example.test/x.zip", kAppPage, kAppPage, false},
        // blob: carries the origin of the page that made it
        {"blob:https://app.example.test/9b1d3c52-1f0a-4c07-a3f6-0d6c2f1e7a11", "", kAppPage, true},
        {"blob:https://ads.other.test/9b1d3c52-1f0a-4c07-a3f6-0d6c2f1e7a11", "", kAppPage, false},
        {"blob:null/9b1d3c52", "", kAppPage, false},
        // data: carries none: it is the shown page's
        {"data:text/csv,a%2Cb", "", kAppPage, true},
        {"data:text/csv,a%2Cb", "", kOtherPage, false},
        {"data:text/csv,a%2Cb", "", "orlune-app://localhost/offline.html", false},
        // nothing else downloads
        {"file:///etc/passwd", "", kAppPage, false},
        {"ftp://app.example.test/x", "", kAppPage, false},
        {"not a url", "", kAppPage, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(started_by_web_app(c.url, c.referrer, c.page, kWebApp), c.allowed)
            << c.url << " from " << c.referrer << " on " << c.page;
}

TEST(Downloads, log_lines_carry_at_most_120_characters_of_an_address) {
    EXPECT_EQ(loggable_url("https://app.example.test/export"), "https://app.example.test/export");
    const std::string data = "data:text/plain," + std::string(5000, 'x');
    EXPECT_EQ(loggable_url(data), data.substr(0, 120) + "…");
    const std::string wide = std::string(119, 'a') + "é" + "tail"; // é straddles the cut
    EXPECT_EQ(loggable_url(wide), std::string(119, 'a') + "…");
}

TEST(Downloads, the_notification_names_the_file_and_its_folder) {
    const auto notification = saved_notification("/home/ana/Downloads/report (1).csv");
    EXPECT_EQ(notification.title, "report (1).csv saved to Downloads");
    EXPECT_EQ(notification.body, "/home/ana/Downloads");

    const auto defused = saved_notification("/home/ana/Downloads/site.url.txt", true);
    EXPECT_EQ(defused.title, "site.url.txt saved to Downloads");
    EXPECT_EQ(defused.body, "/home/ana/Downloads\n\".txt\" was added to the name: a file of this kind "
                            "can run something as soon as its folder is shown or it is clicked.");
}

} // namespace
} // namespace orlune::downloads
