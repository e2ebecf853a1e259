// SPDX-License-Identifier: MIT
// A stand-in for an AppImage build of the program, built once per release version: it runs the
// real update task and, when the task asks for a restart, starts its (new) image again.
//
// usage: appimage_release --endpoint URL --public-key BASE64 --ca FILE
#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "services/update/platform.h"
#include "src/updater/updater.h"

namespace {

// Every line to standard output as "[LEVEL][target] message".
class StdoutSink final : public orlune::log::Sink {
  public:
    void write(const orlune::log::Record& record) noexcept override {
        std::printf("[%s][%.*s] %.*s\n", orlune::log::level_name(record.level).data(),
                    static_cast<int>(record.target.size()), record.target.data(),
                    static_cast<int>(record.message.size()), record.message.data());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    orlune::update::UpdaterSettings settings;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--endpoint")
            settings.endpoints.push_back(args[i + 1]);
        else if (args[i] == "--public-key")
            settings.public_key = args[i + 1];
        else if (args[i] == "--ca")
            settings.extra_ca_file = args[i + 1];
    }

    StdoutSink sink;
    orlune::log::install(&sink, orlune::log::Level::Trace);
    std::printf("release %s running\n", ORLUNE_RELEASE_VERSION);
    std::fflush(stdout);

    orlune::update::BuildFacts facts{
        .current_version = ORLUNE_RELEASE_VERSION,
        .app_name = "orlune",
        .os_name = std::string(orlune::update::current_os_name()),
        .arch_name = orlune::update::current_arch_name(),
        .installer_kind = orlune::update::InstallerKind::AppImage,
        .process_args = args,
    };
    orlune::updater::UpdateHost host;
    host.args = args;
    host.restart = [&] {
        const auto image = orlune::update::running_appimage();
        if (!image)
            return;
        auto started = orlune::update::exec_image(*image, args);
        std::printf("restart failed: %s\n", started.error().message.c_str());
    };
    orlune::updater::check_and_install_update(host, settings, facts);
    orlune::log::uninstall();
    return 0;
}
