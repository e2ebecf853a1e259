// SPDX-License-Identifier: MIT
#include "src/window/browsing_policy.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/window/zoom_file.h"

namespace orlune::window {
namespace {

namespace fs = std::filesystem;
using enum shell::BrowsingAction;

// Checks which pages the browsing keys act on and how the zoom level survives on disk. The policy
// tests parse an address with parsed() and compare the decision for it against one web application
// address. The zoom tests build up in two stages: zoom_text() and parse_zoom() are first checked
// as inverses on plain strings, then the fixture runs save_zoom() and load_zoom() on a folder of
// its own. Loading reports no error: whatever is wrong with the file, the caller gets 1.0.
constexpr std::string_view kWebApp = "https://app.example.test";

url::Url parsed(std::string_view address) {
    return url::Url::parse(address).value();
}

// Each of the 12 addresses is tried with nine actions, so a rule that treated one key differently
// would fail with that key's name. The host is compared without case or port, but a sub-domain
// does not match.
TEST(BrowsingPolicy, the_keys_apply_in_the_web_application_only) {
    const struct {
        std::string_view address;
        bool applies;
    } cases[] = {
        {"https://app.example.test/clients/42", true},
        {"https://APP.example.test:8443/x", true},
        {"http://localhost:3000/", true},
        {"http://127.0.0.1/", true},
        {"orlune-app://localhost/offline.html", false},
        {"orlune-app://localhost/splash.html", false},
        {"orlune-app://localhost/welcome.html", false},
        {"https://other.example.test/", false}, // refused by the navigation policy
        {"https://sub.app.example.test/", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases)
        for (auto action :
             {Reload, ReloadBypassingCache, Back, Forward, ZoomIn, ZoomOut, ZoomReset, Print, Find})
            EXPECT_EQ(browsing_applies(action, parsed(c.address), kWebApp), c.applies)
                << c.address << " " << shell::action_name(action);
}

// The page has to match as well as the key: the same /offline.html path on the web application's
// own host is not the offline screen.
TEST(BrowsingPolicy, reload_on_the_offline_screen_is_the_retry) {
    const url::Url offline = parsed("orlune-app://localhost/offline.html");
    EXPECT_TRUE(is_offline_retry(Reload, offline));
    EXPECT_TRUE(is_offline_retry(ReloadBypassingCache, offline));
    for (auto action : {Back, Forward, ZoomIn, ZoomOut, ZoomReset, Print, Find})
        EXPECT_FALSE(is_offline_retry(action, offline)) << shell::action_name(action);
    for (std::string_view other :
         {"orlune-app://localhost/splash.html", "orlune-app://localhost/welcome.html",
          "https://app.example.test/offline.html"})
        EXPECT_FALSE(is_offline_retry(Reload, parsed(other))) << other;
}

// The comparison is exact, not approximate, so the written text must read back as the very same
// double. 1.1 has to be written as 1.1, without a tail of rounding digits.
TEST(ZoomFile, reads_the_written_form_and_refuses_anything_else) {
    for (double zoom : {0.25, 0.9, 1.0, 1.1, 1.25, 5.0}) {
        EXPECT_EQ(parse_zoom(zoom_text(zoom)).value(), zoom) << zoom_text(zoom);
    }
    EXPECT_EQ(zoom_text(1.1), R"({"main":1.1})");
    EXPECT_EQ(parse_zoom(R"( {"other": "x", "main": 2} )").value(), 2.0); // other members ignored

    // The reasons show how far each text gets: syntax, then object, member, type and range. 1e400
    // does not fit a double and already fails as JSON, so it gets no range message.
    const struct {
        std::string_view text;
        std::string_view reason;
    } bad[] = {
        {"", "not JSON"},
        {"{\"main\": 1.1", "not JSON"},
        {"1.1", "not a JSON object"},
        {"[1.1]", "not a JSON object"},
        {"{}", "no \"main\" member"},
        {R"({"Main": 1.1})", "no \"main\" member"},
        {R"({"main": "1.1"})", "\"main\" is not a number"},
        {R"({"main": null})", "\"main\" is not a number"},
        {R"({"main": true})", "\"main\" is not a number"},
        {R"({"main": 0})", "zoom 0 is out of range"},
        {R"({"main": -1.1})", "zoom -1.1 is out of range"},
        {R"({"main": 40})", "zoom 40 is out of range"},
        {R"({"main": 1e400})", "not JSON"},
    };
    for (const auto& c : bad) {
        const auto zoom = parse_zoom(c.text);
        ASSERT_FALSE(zoom) << c.text;
        EXPECT_EQ(zoom.error().message, c.reason) << c.text;
    }
}

// The folder name joins the process id and the test name, so test programs running side by side do
// not share files. SetUp() removes the folder but does not create it, which lets a test begin with
// nothing there.
class ZoomFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() /
                   ("orlune-zoom-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    // Reads in binary so that the comparison is byte for byte. A file that cannot be opened reads
    // as an empty string.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path m_folder;
};

TEST_F(ZoomFolder, a_missing_or_bad_file_is_100_percent_and_stays_as_it_was) {
    const fs::path file = m_folder / "config" / kZoomFileName;
    EXPECT_EQ(load_zoom(file), 1.0); // missing, and its folder too

    ASSERT_TRUE(save_zoom(file, 1.25)); // makes the folder
    EXPECT_EQ(read(file), R"({"main":1.25})");
    EXPECT_EQ(load_zoom(file), 1.25);

    for (const std::string& bad :
         {std::string("{\"main\": 9}"), std::string("garbage"), std::string(5000, ' ')}) {
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << bad; }
        EXPECT_EQ(load_zoom(file), 1.0) << bad.substr(0, 20);
        // Loading must leave a bad file untouched: replacing it with a default would destroy what
        // the user had in it.
        EXPECT_EQ(read(file), bad);
    }
    fs::remove(file);
    fs::create_directory(file); // not a file at all
    EXPECT_EQ(load_zoom(file), 1.0);
}

} // namespace
} // namespace orlune::window
