// SPDX-License-Identifier: MIT
// The services' goodbye: each exit hook finishes once, in order, however often and from
// wherever the end is asked for; the display's loss ends the process after it.
#include "shell/goodbye.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

using Said = std::vector<std::string>;

Service saying(std::string name, Said& said, std::function<void()> also = {}) {
    Service service;
    service.name = name;
    service.exit = [name, &said, also](const AppHandle&, int code) {
        said.push_back(name + " " + std::to_string(code));
        if (also) also();
    };
    return service;
}

TEST(Goodbye, EachHookFinishesOnceInOrder) {
    Said said;
    std::vector<Service> services{saying("instance", said), Service{.name = "no hook"},
                                  saying("window-state", said)};
    Goodbye goodbye;
    EXPECT_FALSE(goodbye.said(services));
    goodbye.say(services, AppHandle(), 3);
    goodbye.say(services, AppHandle(), 0); // the end of the session after the loop's end
    EXPECT_EQ(said, (Said{"instance 3", "window-state 3"}));
    EXPECT_TRUE(goodbye.said(services));
}

TEST(Goodbye, AHookInterruptedByAnotherGoodbyeRunsAgainThenTheRest) {
    // The display goes while the window-state hook asks a window: the toolkit's callback says
    // goodbye from inside that hook. The hook runs again (without windows), then the ones after
    // it; the interrupted call finds nothing left to do.
    Said said;
    Goodbye goodbye;
    std::vector<Service> services;
    bool interrupted = false;
    services.push_back(saying("instance", said));
    services.push_back(saying("window-state", said, [&] {
        if (std::exchange(interrupted, true)) return;
        goodbye.say(services, AppHandle(), 9);
    }));
    services.push_back(saying("log", said));
    goodbye.say(services, AppHandle(), 0);
    EXPECT_EQ(said, (Said{"instance 0", "window-state 0", "window-state 9", "log 9"}));
}

TEST(Goodbye, AThrowingHookDoesNotStopTheOthers) {
    Said said;
    std::vector<Service> services{saying("first", said, [] { throw std::runtime_error("no"); }),
                                  saying("second", said)};
    Goodbye goodbye;
    goodbye.say(services, AppHandle(), 0);
    EXPECT_EQ(said, (Said{"first 0", "second 0"}));
}

TEST(Goodbye, OnlyTheServicesPassedSayGoodbye) {
    // A start hook ended the process: only the services started before it say goodbye.
    Said said;
    std::vector<Service> services{saying("first", said), saying("second", said)};
    Goodbye goodbye;
    goodbye.say(std::span(services).first(1), AppHandle(), 0);
    EXPECT_EQ(said, (Said{"first 0"}));
}

Service printing(std::string name) {
    Service service;
    service.name = name;
    service.exit = [name](const AppHandle&, int code) { std::fprintf(stderr, "%s %d\n", name.c_str(), code); };
    return service;
}

TEST(GoodbyeDeathTest, TheDisplaysLossEndsTheProcessAfterTheHooksThatHadNotFinished) {
    std::vector<Service> services{printing("instance"), printing("window-state")};
    Goodbye goodbye;
    EXPECT_EXIT(
        {
            goodbye.say(std::span(services).first(1), AppHandle(), 4);
            end_without_display(goodbye, services, AppHandle());
        },
        ::testing::ExitedWithCode(kDisplayLostExitCode), "^instance 4\nwindow-state 0\n$");
}

} // namespace
} // namespace orlune::shell
