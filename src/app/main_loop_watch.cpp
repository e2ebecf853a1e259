// SPDX-License-Identifier: MIT
#include "src/app/main_loop_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/log.h"

namespace orlune::app {

namespace {

constexpr std::string_view kTarget = "orlune_desktop_lib";
constexpr auto kBeatInterval = std::chrono::milliseconds(20);
constexpr int kBeatsPerReport = 50; // one line a second

using Clock = std::chrono::steady_clock;

struct WatchState {
    std::atomic<int> beats{0};
    std::atomic<long long> longest_wait_us{0};
};

} // namespace

void start_main_loop_watch(const shell::AppHandle& app) {
    app.spawn([app] {
        auto state = std::make_shared<WatchState>();
        for (int sent = 1;; ++sent) {
            const Clock::time_point posted = Clock::now();
            const auto beat = app.run_on_main([state, posted] {
                const auto waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted)
                        .count();
                long long longest = state->longest_wait_us.load();
                while (waited > longest &&
                       !state->longest_wait_us.compare_exchange_weak(longest, waited)) {
                }
                state->beats.fetch_add(1);
            });
            if (!beat)
                return; // the event loop has ended
            std::this_thread::sleep_for(kBeatInterval);
            if (sent % kBeatsPerReport == 0) {
                // While the main thread is blocked no beat runs: the count drops, and the
                // queued beats report their wait once it is free again.
                ORLUNE_LOG(Debug, kTarget, "main loop watch: {} beats, longest wait {} ms",
                           state->beats.exchange(0), state->longest_wait_us.exchange(0) / 1000);
            }
        }
    });
}

} // namespace orlune::app
