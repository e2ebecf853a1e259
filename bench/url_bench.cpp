// SPDX-License-Identifier: MIT
// Our URL parser on a corpus file (one URL per line): URLs per second of the parse loop.
// usage: url_bench <corpus> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/url.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: url_bench <corpus> [rounds]\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            lines.push_back(line);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;

    std::size_t sink = 0, failures = 0;
    const auto pass = [&] {
        for (const std::string& line : lines) {
            auto url = orlune::url::Url::parse(line);
            if (url)
                sink += url->href().size();
            else
                ++failures;
            benchmark::DoNotOptimize(url);
        }
    };
    pass(); // warm-up, as for node
    // Throughput by processor time (this process), which other work on a shared machine
    // disturbs far less than wall time; the best wall-clock round is shown beside it.
    const auto cpu_now = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    double best = 0;
    const double cpu_start = cpu_now();
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        pass();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(lines.size()) / seconds);
    }
    const double cpu_seconds = cpu_now() - cpu_start;
    std::printf("orlune url: %.0f URLs per CPU second (best wall-clock round %.0f URLs/s; "
                "%zu URLs x %d rounds, sink %zu, %zu failures)\n",
                double(lines.size()) * rounds / cpu_seconds, best, lines.size(), rounds, sink,
                failures / std::size_t(rounds + 1));
    return 0;
}
