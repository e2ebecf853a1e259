// SPDX-License-Identifier: MIT
#include "services/update/install.h"

#include <cstring>

#include <fmt/format.h>

#include "base/log.h"
#include "services/update/platform.h"
#include "services/update/update_log.h"

namespace orlune::update {

namespace {

constexpr std::string_view kNotAnAppImage = "it is not running as an AppImage";

// Installs a package by one of two routes, chosen from the build facts. The Windows route writes
// the installer to disk, builds its command line, starts it and then asks the program to exit. The
// AppImage route checks the package and replaces the running image, leaving the restart to the
// caller. The hooks let the application supply the launch, the clean-up, the exit and the folder;
// an empty launch hook or folder has a default, and an empty clean-up or exit hook is skipped.
Result<InstallOutcome> install_windows(std::span<const char> package, const AvailableUpdate& update,
                                       const InstallHooks& hooks) {
    std::filesystem::path root = hooks.temp_root;
    if (root.empty()) {
        ORLUNE_TRY(root, temporary_root());
    }
    ORLUNE_TRY(const PreparedInstaller installer,
               write_installer(package, root, update.app_name, update.version));
    const InstallerCommand command =
        installer_command(installer, update, environment_variable("SYSTEMROOT"));

    // Start first: only an installer that really started may take the program's place.
    ORLUNE_TRY_VOID(hooks.launch ? hooks.launch(command) : launch_installer(command));
    ORLUNE_LOG(Debug, kUpdateTarget, "installer started; running the exit clean-up");
    if (hooks.run_exit_cleanup)
        hooks.run_exit_cleanup();
    // The clean-up has to come first, since nothing after a real process exit would run. If the
    // hook is empty or returns, the caller still gets HandedOver.
    if (hooks.exit_process)
        hooks.exit_process(0);
    return InstallOutcome::HandedOver;
}

Result<InstallOutcome> install_appimage(std::span<const char> package) {
    const auto image = running_appimage();
    if (!image)
        return fail("this build cannot install updates: {}", kNotAnAppImage);
    if (package.size() < 4 || std::memcmp(package.data(),
                                          "\x7F"
                                          "ELF",
                                          4) != 0)
        return fail("invalid updater binary format");
    ORLUNE_TRY_VOID(replace_image(*image, package));
    return InstallOutcome::Relaunch;
}

} // namespace

InstallerCommand installer_command(const PreparedInstaller& installer,
                                   const AvailableUpdate& update,
                                   const std::optional<std::string>& system_root) {
    if (installer.kind == PackageKind::Msi)
        return msi_command(installer.file, update.settings.install_mode, update.process_args,
                           update.settings.installer_args, system_root);
    return nsis_command(installer.file, update.settings.install_mode, update.process_args,
                        update.settings.installer_args);
}

std::optional<std::string> self_install_blocker(const BuildFacts& facts) {
    if (facts.os_name == "windows")
        return std::nullopt;
    if (facts.installer_kind == InstallerKind::AppImage)
        return running_appimage() ? std::nullopt : std::optional<std::string>(kNotAnAppImage);
    if (facts.installer_kind)
        return fmt::format("it was installed as a {} package, which its package manager updates",
                           installer_kind_name(*facts.installer_kind));
    return fmt::format("only AppImage builds update themselves on {}", facts.os_name);
}

Result<InstallOutcome> install_update(std::span<const char> package, const AvailableUpdate& update,
                                      const BuildFacts& facts, const InstallHooks& hooks) {
    if (auto blocker = self_install_blocker(facts))
        return fail("this build cannot install updates: {}", *blocker);
    if (facts.os_name == "windows")
        return install_windows(package, update, hooks);
    return install_appimage(package);
}

} // namespace orlune::update
