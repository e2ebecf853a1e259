// SPDX-License-Identifier: MIT
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

#include "shell/operations.h"
#include "src/lib/lib.h"

namespace orlune::app {
namespace {

TEST(Assembly, services_are_registered_in_start_order_with_their_settings) {
    const auto services = service_list();
    std::vector<std::string> names;
    for (const auto& service : services) names.push_back(service.name);
    EXPECT_EQ(names, (std::vector<std::string>{"logging", "os-info", "opener", "process"}));

    const auto offers = [&](std::size_t index, std::string_view operation) {
        return services[index].operations.contains(operation);
    };
    EXPECT_TRUE(offers(1, shell::ops::kOsVersion));
    EXPECT_TRUE(offers(2, shell::ops::kOpenerOpenUrl));
    EXPECT_TRUE(offers(3, shell::ops::kProcessExit) && offers(3, shell::ops::kProcessRestart));

    // The opener's link interception is on, for the program's own pages.
    ASSERT_EQ(services[2].page_scripts.size(), 1u);
    EXPECT_TRUE(services[2].page_scripts[0].local_pages_only);
    // Logging and process control add nothing to pages.
    EXPECT_TRUE(services[0].page_scripts.empty() && services[3].page_scripts.empty());
}

// Makes every further thread or process of the calling process fail to start, as on a system
// out of threads: no new task for this user at all (root is exempt, so root gives that up first).
void refuse_new_threads() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(90);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(91);
}

TEST(SetupDeathTest, a_start_up_thread_the_system_refuses_stops_with_the_system_error) {
    const std::string reason = std::generic_category().message(EAGAIN);
    EXPECT_EXIT(
        {
            refuse_new_threads();
            // The setup step itself reports success or nothing at all: a failure here would be
            // shown as the splash window's failure, which this is not.
            const auto set_up = on_setup(shell::AppHandle{});
            std::_Exit(set_up ? 0 : 1);
        },
        ::testing::ExitedWithCode(101), "^failed to spawn thread: " + reason);
}

} // namespace
} // namespace orlune::app
