// SPDX-License-Identifier: MIT
// Minisign verification of a 100 MB package: our verifier ("Ed": the package bytes; "ED": their
// BLAKE2b-512 digest) next to the minisign tool itself (`minisign -V`) on the same files and
// signatures, in one run. The "file" variants read the package from disk first, as the tool
// must, so they compare like with like.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "services/update/signature.h"
#include "tests/support/update_fixture.h"

namespace {

using namespace orlune;
constexpr std::size_t kPackageBytes = 100'000'000;

// A 100 MB package with its two signatures, made once for the whole run.
struct Material {
    testing::UpdateServer keys; // makes the throw-away key pair (the server idles meanwhile)
    std::filesystem::path package;
    std::filesystem::path prehashed_signature;
    std::filesystem::path legacy_signature;
    std::string public_key_base64;
    std::string prehashed_base64;
    std::string legacy_base64;

    Material() {
        package = keys.folder() / "package.bin";
        testing::run_or_die(
            fmt::format("head -c {} /dev/urandom > '{}'", kPackageBytes, package.string()));
        prehashed_base64 = keys.sign(package, testing::SignatureForm::Prehashed);
        prehashed_signature = keys.folder() / "package.ED.minisig";
        std::filesystem::rename(package.string() + ".minisig", prehashed_signature);
        legacy_base64 = keys.sign(package, testing::SignatureForm::Legacy);
        legacy_signature = keys.folder() / "package.Ed.minisig";
        std::filesystem::rename(package.string() + ".minisig", legacy_signature);
        public_key_base64 = keys.public_key_base64();
    }
};

double children_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval& t) {
        return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The whole file in one read into a buffer of its size, as a tool that verifies files would.
std::string read_whole(const std::filesystem::path& path) {
    std::string data(std::filesystem::file_size(path), '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file || std::fread(data.data(), 1, data.size(), file) != data.size())
        std::abort();
    std::fclose(file);
    return data;
}

Material& material() {
    static Material instance;
    return instance;
}

void verify_in_memory(benchmark::State& state, bool prehashed) {
    Material& m = material();
    const std::string data = testing::read_file(m.package);
    const std::string& signature = prehashed ? m.prehashed_base64 : m.legacy_base64;
    for (auto _ : state) {
        auto verified = update::verify_package(data, m.public_key_base64, signature);
        if (!verified)
            state.SkipWithError(verified.error().message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

void verify_from_file(benchmark::State& state, bool prehashed) {
    Material& m = material();
    const std::string& signature = prehashed ? m.prehashed_base64 : m.legacy_base64;
    for (auto _ : state) {
        const std::string data = read_whole(m.package);
        auto verified = update::verify_package(data, m.public_key_base64, signature);
        if (!verified)
            state.SkipWithError(verified.error().message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

void minisign_tool(benchmark::State& state, bool prehashed) {
    Material& m = material();
    const std::string command = fmt::format(
        "minisign -V -q -p '{}' -m '{}' -x '{}'", (m.keys.folder() / "release.pub").string(),
        m.package.string(), (prehashed ? m.prehashed_signature : m.legacy_signature).string());
    // The tool's own CPU time too: wall time alone is at the mercy of other load on the machine.
    const double cpu_before = children_cpu_ms();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("minisign -V failed");
    }
    state.counters["tool_cpu_ms"] = benchmark::Counter((children_cpu_ms() - cpu_before) /
                                                       static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

BENCHMARK_CAPTURE(verify_in_memory, ED_prehashed, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(verify_from_file, ED_prehashed, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(minisign_tool, ED_prehashed, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(verify_in_memory, Ed_legacy, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(verify_from_file, Ed_legacy, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(minisign_tool, Ed_legacy, false)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
