// SPDX-License-Identifier: MIT
// Our URL parser on a corpus file (one URL per line): URLs per second of the parse loop.
// usage: url_bench <corpus> [rounds]
#include <chrono>
#include <cstdio>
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
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        pass();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("orlune url: %.0f URLs/s (%zu URLs x %d, %.3f s, sink %zu, %zu failures)\n",
                double(lines.size()) * rounds / seconds, lines.size(), rounds, seconds, sink,
                failures / std::size_t(rounds + 1));
    return 0;
}
