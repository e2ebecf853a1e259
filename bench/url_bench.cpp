// SPDX-License-Identifier: MIT
// Our URL parser on a corpus file (one URL per line): URLs per second of the parse loop.
// usage: url_bench <corpus> [rounds]
//        url_bench --scaling   (time per byte of hostile inputs of growing length)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/url.h"

namespace {

std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += piece;
    return out;
}

// Time per input byte of hostile inputs from 4 KiB to 4 MiB: a flat column shows that
// parsing stays linear in the input's length.
int run_scaling() {
    struct Pattern {
        const char* name;
        std::string prefix, piece, suffix;
    };
    const Pattern patterns[] = {
        {"dot segments", "http://h/", "../", ""},
        {"push and pop", "http://h", "/x/..", ""},
        {"at signs", "http://", "a@", "h/"},
        {"brackets", "http://", "[", "]"},
        {"colons", "sc://", ":", ""},
        {"labels", "http://", "a.", "com/"},
        {"percent host", "http://", "%41", "/"},
        {"IDN label", "http://", "\xC3\xA9", ".com/"},
        {"IDN labels", "http://", "\xC3\xA9.", "com/"},
        {"IPv6 pieces", "http://[", "1:", "]"},
        {"escaped path", "http://h/", "\x01 <>", ""},
        {"query", "http://h/?", "a=b&'", ""},
    };
    std::printf("%-14s", "ns per byte");
    for (std::size_t bytes = 4096; bytes <= (4u << 20); bytes *= 8)
        std::printf(" %9zu B", bytes);
    std::printf("\n");
    for (const Pattern& pattern : patterns) {
        std::printf("%-14s", pattern.name);
        for (std::size_t bytes = 4096; bytes <= (4u << 20); bytes *= 8) {
            const std::string input = pattern.prefix + repeat(pattern.piece, bytes) + pattern.suffix;
            const int reps = int(std::max<std::size_t>(1, (8u << 20) / bytes));
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < reps; ++i) {
                auto url = orlune::url::Url::parse(input);
                benchmark::DoNotOptimize(url);
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf(" %11.2f", seconds * 1e9 / double(reps) / double(input.size()));
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--scaling")
        return run_scaling();
    if (argc < 2) {
        std::fprintf(stderr, "usage: url_bench <corpus> [rounds] | url_bench --scaling\n");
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
