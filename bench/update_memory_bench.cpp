// SPDX-License-Identifier: MIT
// Peak memory of a whole 100 MB update: check, download over HTTPS from a loopback server,
// verification and writing the installer. The package is made and signed by other processes,
// so this process's peak resident size is the update's own cost plus a small baseline.
//
// Prints the baseline and the peak (ru_maxrss) for a download with a Content-Length and for a
// chunked one without.
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "src/updater/updater.h"
#include "tests/support/update_fixture.h"

namespace {

using namespace orlune;
constexpr std::size_t kPackageBytes = 100'000'000;

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One update in a child process, so each measurement starts from a fresh peak.
void measure(testing::UpdateServer& server, bool chunked, const std::string& signature) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child != 0) {
        waitpid(child, nullptr, 0);
        return;
    }
    nlohmann::json route = {{"body_file", (server.folder() / "package.bin").string()}};
    if (chunked)
        route["chunked"] = true;
    server.route("/package", route);
    server.route("/latest.json", {{"body", nlohmann::json{{"version", "1.0.2"},
                                                          {"url", server.url("/package")},
                                                          {"signature", signature}}
                                               .dump()}});
    testing::TempFolder temp;
    updater::UpdateHost host;
    host.temp_root = temp.path();
    bool handed_over = false;
    host.launch_installer = [](const update::InstallerCommand&) {
        return Result<void>{};
    };
    host.exit_process = [&](int code) {
        handed_over = code == 0;
    };
    update::UpdaterSettings settings{.endpoints = {server.url("/latest.json")},
                                     .public_key = server.public_key_base64(),
                                     .extra_ca_file = server.ca_file().string()};
    update::BuildFacts facts{.current_version = "1.0.1",
                             .app_name = "orlune",
                             .os_name = "windows",
                             .arch_name = "x86_64",
                             .installer_kind = update::InstallerKind::Nsis,
                             .process_args = {"orlune.exe"}};
    const double baseline = peak_mib();
    updater::check_and_install_update(host, settings, facts);
    const double peak = peak_mib();
    const auto written = testing::list_files(temp.path());
    std::printf("%-22s baseline %6.1f MiB  peak %6.1f MiB  update cost %6.1f MiB  "
                "(package %.1f MiB, %.2f copies)  installer written: %s\n",
                chunked ? "chunked, no length" : "with Content-Length", baseline, peak,
                peak - baseline, kPackageBytes / 1048576.0,
                (peak - baseline) / (kPackageBytes / 1048576.0),
                handed_over && written.size() == 2 ? "yes" : "NO");
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    testing::UpdateServer server;
    const auto package = server.folder() / "package.bin";
    testing::run_or_die(fmt::format("printf MZ > '{0}' && head -c {1} /dev/urandom >> '{0}'",
                                    package.string(), kPackageBytes - 2));
    const std::string signature = server.sign(package, testing::SignatureForm::Prehashed);
    measure(server, false, signature);
    measure(server, true, signature);
    return 0;
}
