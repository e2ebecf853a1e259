// SPDX-License-Identifier: MIT
// The single-instance hand-over on a real lock file and socket: what a second launch spends
// between claiming and being answered (connect, one frame, the receiver, the one-byte answer),
// with a receiver that answers at once. Process start-up of a real second launch comes on top.
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "services/single_instance/instance_guard.h"

namespace {

using namespace orlune::single_instance;

void BM_handoff_round_trip(benchmark::State& state) {
    char pattern[] = "/tmp/orlune-handoff-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path session = pattern;
    const auto settings = [&](std::vector<std::string> arguments) {
        return GuardSettings{.identifier = "io.orlune.bench.desktop",
                             .arguments = std::move(arguments),
                             .answer_wait = std::chrono::milliseconds(5000),
                             .session_folder = session};
    };
    auto first = InstanceGuard::claim(settings({"orlune"}), [](Handoff, Answer answer) { answer.send(); });
    if (!first || first->role != GuardRole::First) {
        state.SkipWithError("could not claim the instance");
        return;
    }
    const std::vector<std::string> second = {"/usr/bin/orlune", "orlune://clients/42/reports?tab=seo"};
    for (auto _ : state) {
        auto handed = InstanceGuard::claim(settings(second), {});
        if (!handed || handed->role != GuardRole::HandedOver) state.SkipWithError("not handed over");
    }
    first->guard.reset();
    std::filesystem::remove_all(session);
}
BENCHMARK(BM_handoff_round_trip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
