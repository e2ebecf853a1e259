// SPDX-License-Identifier: MIT
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "shell/operations.h"
#include "src/app/app.h"

namespace orlune::app {
namespace {

TEST(Assembly, services_are_registered_in_start_order_with_their_settings) {
    const auto services = service_list();
    std::vector<std::string> names;
    for (const auto& service : services) names.push_back(service.name);
    // The single-instance guard first: a second launch ends before any other service starts.
    EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "logging", "os-info", "opener",
                                               "deep-link", "window-state", "process",
                                               "main-window"}));

    const auto offers = [&](std::size_t index, std::string_view operation) {
        return services[index].operations.contains(operation);
    };
    EXPECT_TRUE(offers(2, shell::ops::kOsVersion));
    EXPECT_TRUE(offers(3, shell::ops::kOpenerOpenUrl));
    EXPECT_TRUE(offers(6, shell::ops::kProcessExit) && offers(6, shell::ops::kProcessRestart));
    EXPECT_TRUE(offers(5, shell::ops::kWindowStateSave) && offers(5, shell::ops::kWindowStateRestore) &&
                offers(5, shell::ops::kWindowStateFilename));
    // No page may read the launch link or change the registration: deep links offer nothing.
    EXPECT_TRUE(services[0].operations.empty() && services[4].operations.empty());

    // The opener's link interception is on, for the program's own pages.
    ASSERT_EQ(services[3].page_scripts.size(), 1u);
    EXPECT_TRUE(services[3].page_scripts[0].local_pages_only);
    // The guard, logging, deep links, window state and process control add nothing to pages.
    for (std::size_t index : {0u, 1u, 4u, 5u, 6u})
        EXPECT_TRUE(services[index].page_scripts.empty()) << names[index];
    // The guard gives up its lock and socket when the program ends.
    EXPECT_TRUE(services[0].start && services[0].exit);
}

// Makes every further thread or process of the calling process fail to start, as on a system
// out of threads: no new task for this user at all (root is exempt, so root gives that up first).
void refuse_new_threads() {
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer's check at exit stops the world with a thread of its own, which this process
    // could no longer start (it would end with its own error instead of the program's status):
    // the check runs now, and then not again at exit.
    __lsan_do_leak_check();
#endif
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(90);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(91);
}

TEST(SetupDeathTest, a_start_up_thread_the_system_refuses_stops_with_the_system_error) {
    const std::string reason = std::generic_category().message(EAGAIN);
    EXPECT_EXIT(
        {
            refuse_new_threads();
            // The start-up thread's start ends the process itself: it reports nothing to the
            // setup step, whose failure would be shown as the splash window's, which this is not.
            start_startup_thread(shell::AppHandle{});
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(101), "^failed to spawn thread: " + reason);
}

} // namespace
} // namespace orlune::app
