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
    // The single-instance guard first: a second launch ends before any other service starts.
    EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "logging", "os-info", "opener",
                                               "deep-link", "process"}));

    const auto offers = [&](std::size_t index, std::string_view operation) {
        return services[index].operations.contains(operation);
    };
    EXPECT_TRUE(offers(2, shell::ops::kOsVersion));
    EXPECT_TRUE(offers(3, shell::ops::kOpenerOpenUrl));
    EXPECT_TRUE(offers(5, shell::ops::kProcessExit) && offers(5, shell::ops::kProcessRestart));
    // No page may read the launch link or change the registration: deep links offer nothing.
    EXPECT_TRUE(services[0].operations.empty() && services[4].operations.empty());

    // The opener's link interception is on, for the program's own pages.
    ASSERT_EQ(services[3].page_scripts.size(), 1u);
    EXPECT_TRUE(services[3].page_scripts[0].local_pages_only);
    // The guard, logging, deep links and process control add nothing to pages.
    for (std::size_t index : {0u, 1u, 4u, 5u})
        EXPECT_TRUE(services[index].page_scripts.empty()) << names[index];
    // The guard gives up its lock and socket when the program ends.
    EXPECT_TRUE(services[0].start && services[0].exit);
}

} // namespace
} // namespace orlune::app
