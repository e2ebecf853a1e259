// SPDX-License-Identifier: MIT
// Cost of one log record: an enabled one written to the console stream and the log file, and a
// disabled one, which must stop at the level test.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "base/log.h"
#include "services/log/log_service.h"

namespace {

namespace fs = std::filesystem;
using namespace orlune;

void enabled_record(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("orlune-log-bench-" + std::to_string(getpid()));
    std::FILE* console = std::fopen("/dev/null", "w"); // a real stream, without flooding the terminal
    auto service = log_service::LogService::create(
        {.folder = folder, .file_name = "orlune.log", .console = console});
    log::install(service->get(), log::Level::Trace);
    int attempt = 0;
    for (auto _ : state)
        ORLUNE_LOG(Info, "orlune_desktop_lib::commands", "retry_connection: attempt {} of {}",
                   ++attempt, "still offline");
    log::uninstall();
    service->reset();
    std::fclose(console);
    fs::remove_all(folder);
}
BENCHMARK(enabled_record);

void disabled_record(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("orlune-log-bench-" + std::to_string(getpid()));
    auto service = log_service::LogService::create({.folder = folder, .file_name = "orlune.log"});
    log::install(service->get(), log::Level::Info);
    int attempt = 0;
    for (auto _ : state)
        ORLUNE_LOG(Trace, "orlune_desktop_lib::commands", "retry_connection: attempt {} of {}",
                   ++attempt, "still offline");
    benchmark::DoNotOptimize(attempt);
    log::uninstall();
    service->reset();
    fs::remove_all(folder);
}
BENCHMARK(disabled_record);

} // namespace

BENCHMARK_MAIN();
