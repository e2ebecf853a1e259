// SPDX-License-Identifier: MIT
#include <algorithm>

#include <gtest/gtest.h>

#include "shell/operations.h"
#include "src/lib/lib.h"

namespace orlune::app {
namespace {

TEST(Assembly, services_are_registered_in_start_order_with_their_settings) {
    const auto services = service_list();
    std::vector<std::string> names;
    for (const auto& service : services) names.push_back(service.name);
    EXPECT_EQ(names, (std::vector<std::string>{"logging", "os-info", "opener", "window-state", "process"}));

    const auto offers = [&](std::size_t index, std::string_view operation) {
        return services[index].operations.contains(operation);
    };
    EXPECT_TRUE(offers(1, shell::ops::kOsVersion));
    EXPECT_TRUE(offers(2, shell::ops::kOpenerOpenUrl));
    EXPECT_TRUE(offers(3, shell::ops::kWindowStateSave) && offers(3, shell::ops::kWindowStateRestore) &&
                offers(3, shell::ops::kWindowStateFilename));
    EXPECT_TRUE(offers(4, shell::ops::kProcessExit) && offers(4, shell::ops::kProcessRestart));

    // The opener's link interception is on, for the program's own pages.
    ASSERT_EQ(services[2].page_scripts.size(), 1u);
    EXPECT_TRUE(services[2].page_scripts[0].local_pages_only);
    // Logging, window state and process control add nothing to pages.
    EXPECT_TRUE(services[0].page_scripts.empty() && services[3].page_scripts.empty() &&
                services[4].page_scripts.empty());
}

} // namespace
} // namespace orlune::app
