// SPDX-License-Identifier: MIT
// The update client: the manifest check against the configured endpoints and the download of
// the chosen package.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "services/update/byte_buffer.h"
#include "services/update/http_client.h"
#include "services/update/rfc3339.h"
#include "services/update/version.h"

namespace orlune::update {

/// The installer format a build was packaged as.
enum class InstallerKind { Deb, Rpm, AppImage, Msi, Nsis };

/// "deb", "rpm", "appimage", "msi", "nsis"; "none" or anything else gives no kind.
std::optional<InstallerKind> parse_installer_kind(std::string_view text) noexcept;
std::string_view installer_kind_name(InstallerKind kind) noexcept;

/// How a Windows installer runs.
enum class InstallMode { Passive, BasicUi, Quiet };

/// The updater's section of the configuration.
struct UpdaterSettings {
    std::vector<std::string> endpoints; ///< tried in order; may hold {{…}} templates
    std::string public_key;             ///< Base64 of the minisign public-key file
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args; ///< appended to the installer's command line
    std::vector<std::string> headers;        ///< extra request headers, "Name: value"
    std::string extra_ca_file;               ///< trusted besides the system store
    TransferLimits limits;                   ///< time-outs and the cancellation check
};

/// Facts about the running build that the check and the installation use.
struct BuildFacts {
    std::string current_version; ///< "1.0.1"
    std::string app_name;        ///< "orlune"
    std::string os_name;         ///< "windows", "linux"
    std::string arch_name;       ///< "x86_64", "aarch64", …
    std::optional<InstallerKind> installer_kind;
    std::vector<std::string> process_args; ///< the running process's arguments, program first
};

/// What the check found when a newer release exists.
struct AvailableUpdate {
    std::string version; ///< normalised, no leading "v"
    std::string current_version;
    std::optional<Timestamp> pub_date;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature; ///< Base64 of the minisign signature file
    std::string platform_key;
    nlohmann::json raw_manifest; ///< as received
    std::string app_name;
    UpdaterSettings settings;
    std::vector<std::string> process_args;
};

/// Called once per received piece of the package: the piece's length and the total length
/// when the server announced one.
using ProgressCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

/// The endpoint text with the four template variables ({{current_version}}, {{target}},
/// {{arch}}, {{bundle_type}}, also in their percent-encoded forms) filled in.
std::string fill_endpoint_template(std::string_view endpoint, const BuildFacts& facts);

class UpdateClient {
  public:
    /// Fails with "Updater does not have any endpoints set." for an empty endpoint list, and
    /// when the current version or the trust material cannot be read.
    static Result<UpdateClient> create(UpdaterSettings settings, BuildFacts facts);

    /// Asks the endpoints in order. No value: no newer release (or an endpoint answered 204).
    /// A chosen package address that is not https fails. Logs its own debug and error lines
    /// under `kUpdateTarget`.
    Result<std::optional<AvailableUpdate>> check() const;

    /// Downloads the package into memory, reporting each piece, then calls `on_finish`. A
    /// status outside 2xx fails with "`Download request failed with status: 404 Not Found`"
    /// (the backquotes belong to how this error is shown).
    Result<ByteBuffer> download(const AvailableUpdate& update, const ProgressCallback& on_progress,
                                const std::function<void()>& on_finish) const;

    const BuildFacts& facts() const noexcept { return m_facts; }

  private:
    UpdateClient(UpdaterSettings settings, BuildFacts facts, Version current, HttpClient http)
        : m_settings(std::move(settings)), m_facts(std::move(facts)), m_current(std::move(current)),
          m_http(std::move(http)) {}

    UpdaterSettings m_settings;
    BuildFacts m_facts;
    Version m_current;
    HttpClient m_http;
};

} // namespace orlune::update
