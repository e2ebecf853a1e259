// SPDX-License-Identifier: MIT
#include "src/updater/updater.h"

#include "base/log.h"
#include "services/update/install.h"
#include "services/update/platform.h"
#include "services/update/release_comment.h"
#include "services/update/signature.h"

namespace orlune::updater {

namespace {

// Takes one update from policy check to installation. check_and_install_update asks first whether
// self-update is allowed, then runs check_download_install, whose steps each end the run on
// failure: check, download, signature, release comment, install. The caller turns the outcome into
// a notice for the user and a log line. Everything that touches the running application goes
// through the UpdateHost callbacks, and found_version carries how far the run got.
constexpr std::string_view kTarget = "orlune_desktop_lib::updater";

// An unset mode and an explicit Passive give the same result, as does a value outside the listed
// cases.
update::InstallMode install_mode(const std::optional<config::WindowsInstallMode>& mode) {
    if (!mode)
        return update::InstallMode::Passive;
    switch (*mode) {
    case config::WindowsInstallMode::BasicUi:
        return update::InstallMode::BasicUi;
    case config::WindowsInstallMode::Quiet:
        return update::InstallMode::Quiet;
    case config::WindowsInstallMode::Passive:
        break;
    }
    return update::InstallMode::Passive;
}

// NoUpdate is reported by the caller; AvailableOnly has already been told when it is returned, and
// Installed gets no notice of its own.
enum class Outcome { NoUpdate, AvailableOnly, Installed };

// The notice callback is optional; without one the run goes on and only the log tells of it.
void tell(const UpdateHost& host, UpdateNotice notice) {
    if (host.notice)
        host.notice(notice);
}

/// Checks, downloads, verifies and installs; `found` names the release once one was found, so
/// that a failure after it is told as the update's, not the check's.
Result<Outcome> check_download_install(const UpdateHost& host, update::UpdaterSettings settings,
                                       update::BuildFacts facts, std::optional<std::string>& found_version) {
    // Copied before settings is moved into the client, because the signature check further down
    // still needs the key.
    const std::string public_key = settings.public_key;
    ORLUNE_TRY(const update::UpdateClient client,
               update::UpdateClient::create(std::move(settings), facts));
    ORLUNE_TRY(const std::optional<update::AvailableUpdate> found, client.check());
    if (!found)
        return Outcome::NoUpdate;
    // A build that cannot install the package has no use for it: say what exists and stop.
    if (const auto blocker = update::self_install_blocker(facts)) {
        ORLUNE_LOG(Info, kTarget, "Update {} available; not downloading: this build cannot install "
                   "updates: {}", found->version, *blocker);
        tell(host, {.kind = UpdateNotice::Kind::Available, .version = found->version, .reason = *blocker});
        return Outcome::AvailableOnly;
    }
    ORLUNE_LOG(Info, kTarget, "Update {} available; downloading", found->version);
    // Set only now, after the blocker test: from here on a failure is reported as InstallFailed
    // with this version, before it as CheckFailed.
    found_version = found->version;
    tell(host, {.kind = UpdateNotice::Kind::Updating, .version = found->version, .reason = {}});

    std::uint64_t received = 0;
    ORLUNE_TRY(const update::ByteBuffer package,
               client.download(
                   *found,
                   [&](std::size_t piece, std::optional<std::uint64_t> total) {
                       // Each call brings the size of one piece, not a running total, so the sum
                       // is kept here: pieces of 1000 and 500 out of 4000 log 1000/4000, then
                       // 1500/4000. The total may be unknown.
                       received += piece;
                       if (total)
                           ORLUNE_LOG(Info, kTarget, "Downloading update: {}/{} bytes", received,
                                      *total);
                       else
                           ORLUNE_LOG(Info, kTarget, "Downloading update: {} bytes", received);
                   },
                   [] { ORLUNE_LOG(Info, kTarget, "Update downloaded; installing"); }));

    // Verification and installation read the same in-memory buffer, so the bytes installed are the
    // bytes checked. The comment this returns is used only after the signature has been verified.
    ORLUNE_TRY(const std::string trusted_comment,
               update::verify_package_comment(package.bytes(), public_key, found->signature));
    // The signature holds for these bytes; now it has to be this release's package too, or a
    // server could serve an old, signed package under a newer version.
    ORLUNE_TRY(const update::Version release, update::parse_version(found->version));
    ORLUNE_TRY(const update::Version current, update::parse_release_version(found->current_version));
    // Has to stay ahead of install_update: it ties the signed comment to the offered release, the
    // running version and the download address, which the signature over the bytes does not do
    // alone.
    ORLUNE_TRY_VOID(update::check_release_comment(trusted_comment, release, current, found->download_url));
    ORLUNE_TRY(const update::InstallOutcome outcome,
               update::install_update(package.bytes(), *found, facts,
                                      update::InstallHooks{
                                          .launch = host.launch_installer,
                                          .run_exit_cleanup = host.run_exit_cleanup,
                                          .exit_process = host.exit_process,
                                          .temp_root = host.temp_root,
                                      }));
    // Other outcomes need no restart from here. The restart callback is optional too; without it
    // the new version waits for the next launch.
    if (outcome == update::InstallOutcome::Relaunch) {
        ORLUNE_LOG(Info, kTarget, "Update installed; relaunching");
        if (host.restart)
            host.restart();
    }
    return Outcome::Installed;
}

} // namespace

// Copies the values out of the configuration, so the settings can be moved and changed for one run
// without touching it.
update::UpdaterSettings updater_settings(const config::ShellConfig& config) {
    return update::UpdaterSettings{
        .endpoints = config.updater.endpoints,
        .public_key = config.updater.public_key,
        .install_mode = install_mode(config.updater.windows_install_mode),
        .installer_args = config.updater.windows_installer_args,
        .headers = {},
        .extra_ca_file = config.updater.tls_ca_file,
    };
}

// The operating system and architecture come from the platform functions, the rest from the
// configuration and the launch arguments.
update::BuildFacts build_facts(const config::ShellConfig& config, std::vector<std::string> args) {
    return update::BuildFacts{
        .current_version = config.version,
        .app_name = config.product_name,
        .os_name = std::string(update::current_os_name()),
        .arch_name = update::current_arch_name(),
        .installer_kind = update::parse_installer_kind(config.updater.installer_kind),
        .process_args = std::move(args),
    };
}

// Builds settings and facts from the configuration and forwards to the overload below, which does
// the work and also accepts prepared values.
void check_and_install_update(const UpdateHost& host, const config::ShellConfig& config) {
    check_and_install_update(host, updater_settings(config), build_facts(config, host.args));
}

void check_and_install_update(const UpdateHost& host, update::UpdaterSettings settings,
                              update::BuildFacts facts) {
    // An administrator's decision comes before any request: with self-update off nothing is
    // checked or downloaded, and the user hears who manages the updates.
    const update::SelfUpdate decision = update::decide_self_update(
        host.policy_facts ? host.policy_facts() : update::self_update_policy_facts(facts.app_name));
    // This early return has to do its own closing steps: the notice, then ended, then the log
    // line, in the same order as the normal end.
    if (decision != update::SelfUpdate::Allowed) {
        const std::string reason = update::self_update_off_reason(decision, facts.app_name);
        tell(host, {.kind = UpdateNotice::Kind::Managed, .version = {}, .reason = reason});
        if (host.ended)
            host.ended();
        ORLUNE_LOG(Info, kTarget, "Self-update is off: {}; not checking", reason);
        return;
    }
    // Must happen before settings is moved into check_download_install; set later, the client
    // would not see it.
    if (host.cancelled)
        settings.limits.cancelled = host.cancelled;
    std::optional<std::string> found_version;
    const auto outcome =
        check_download_install(host, std::move(settings), std::move(facts), found_version);
    // A failed download of version 2.1.0 gives InstallFailed with "2.1.0"; a failed check leaves
    // found_version empty and gives CheckFailed. On success only NoUpdate needs a notice here.
    if (!outcome && found_version)
        tell(host, {.kind = UpdateNotice::Kind::InstallFailed, .version = *found_version,
                    .reason = outcome.error().message});
    else if (!outcome)
        tell(host, {.kind = UpdateNotice::Kind::CheckFailed, .version = {}, .reason = outcome.error().message});
    else if (*outcome == Outcome::NoUpdate)
        tell(host, {.kind = UpdateNotice::Kind::UpToDate, .version = {}, .reason = {}});
    // Called after the last notice and before the last log line, on success and failure alike, so
    // a caller that allows one run at a time can accept the next.
    if (host.ended)
        host.ended();
    if (!outcome)
        ORLUNE_LOG(Warn, kTarget,
                   "Update check failed (expected until the updater is configured): {}",
                   outcome.error().message);
    else if (*outcome == Outcome::NoUpdate)
        ORLUNE_LOG(Info, kTarget, "No update available");
}

} // namespace orlune::updater
