// SPDX-License-Identifier: MIT
// Cost of serving a local page: `get_asset` (look-up plus a fresh Brotli decompression) for
// every entry of the built-in bundle, and a request that goes through the ".html" fallback.
#include <string>

#include <benchmark/benchmark.h>

#include "pages/bundle.h"

namespace {

using namespace orlune;

void get_asset(benchmark::State& state, std::string_view key) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto asset = pages::get_asset(key);
        bytes = asset ? asset->size() : 0;
        benchmark::DoNotOptimize(asset);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void resolve_with_fallback(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(pages::resolve_request("/splash"));
}

} // namespace

int main(int argc, char** argv) {
    for (const auto& entry : pages::list_assets())
        benchmark::RegisterBenchmark(("get_asset " + std::string(entry.key)).c_str(), get_asset,
                                     entry.key);
    benchmark::RegisterBenchmark("resolve_request /splash", resolve_with_fallback);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
