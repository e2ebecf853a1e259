// SPDX-License-Identifier: MIT
// The build-time configuration: the program constants and `ShellConfig`, the record handed to
// the web-view shell at start. Nothing here can be changed once the program is built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::config {

// Program constants.
inline constexpr std::string_view kProductName = "orlune";
inline constexpr std::string_view kEnvironmentName = "production";
/// The program's own version (the project version of the build).
inline constexpr std::string_view kVersion = ORLUNE_VERSION;
/// Origin of the hosted web application (https, host only, no path). Fixed per build variant.
extern const std::string_view kWebAppUrl;
/// Reverse-domain application identifier: names the per-user folders. Fixed per build variant.
extern const std::string_view kIdentifier;

/// The web application's local development server, allowed by the page security policy.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:3000";

/// Other programs' schemes (besides mailto: and tel:) that a user's click in the web
/// application may hand to the system, comma-separated: the build's ORLUNE_EXTERNAL_SCHEMES.
inline constexpr std::string_view kExternalSchemes = ORLUNE_EXTERNAL_SCHEMES;

/// The shell's own page origin, at which the page bundle is served.
inline constexpr std::string_view kLocalScheme = "orlune-app";
inline constexpr std::string_view kLocalOrigin = "orlune-app://localhost";
/// The two origins of the shell's command bridge: its custom scheme and its loop-back host.
inline constexpr std::array<std::string_view, 2> kBridgeOrigins = {
    "orlune-ipc:", "http://orlune-ipc.localhost"};

/// A statically declared window. Every field is a setting the shell applies at creation.
struct WindowConfig {
    std::string label;
    std::string page; ///< page of the bundle, relative to the local origin
    std::string title;
    double width = 800;
    double height = 600;
    bool centered = false;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool create = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool transparent = false;
    bool shadow = true;
    bool skip_taskbar = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool drag_drop_enabled = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool scripts_enabled = true;
    bool link_previews_allowed = true;
    bool autofill_enabled = true;
};

/// How the Windows installer runs; unset means the updater's default.
enum class WindowsInstallMode { Passive, BasicUi, Quiet };

struct SecurityConfig {
    std::string content_security_policy;
};

struct DeepLinkConfig {
    std::vector<std::string> schemes;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key; ///< Base64 of the minisign public-key file
    std::optional<WindowsInstallMode> windows_install_mode;
    std::vector<std::string> windows_installer_args; ///< appended to the installer's arguments
    std::string installer_kind; ///< none, appimage, deb, rpm, nsis or msi
    std::string tls_ca_file;    ///< extra trusted CA bundle; empty in shipped builds
};

struct BuildInfo {
    std::string dev_url = "http://localhost:1420/";
    std::string frontend_dist = "../dist";
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    DeepLinkConfig deep_link;
    UpdaterConfig updater;
    BuildInfo build;
    std::vector<std::string> icons;
};

struct PackageInfo {
    std::string_view name = "orlune";
    std::string_view version = kVersion;
    std::string_view authors = "orlune";
    std::string_view description = "orlune desktop application";
    std::string_view package_name = "orlune-desktop";
};

/// An RGBA image, rows top to bottom.
struct Icon {
    std::uint32_t width;
    std::uint32_t height;
    std::span<const std::uint8_t> rgba;
};

/// The build-time settings a configuration is made from; `compiled_settings()` gives this
/// build's. Tests make their own to point a configuration at other hosts.
struct BuildSettings {
    std::string web_app_url;
    std::string staging_url;
    std::string update_endpoint;
    std::string updater_public_key;
    std::string identifier;
    std::string installer_kind;
    std::string tls_ca_file;
    /// Test builds only: every frame's console messages go to standard output, and the main
    /// loop's responsiveness is logged (see `src/app/main_loop_watch.h`). Off in shipped builds.
    bool test_instrumentation = false;
    /// Benchmark builds only: the start-up's steps are written to standard error with their
    /// time (see `base/startup_trace.h`). Off in shipped builds.
    bool startup_trace = false;
};

/// The settings this program was built with (defined by the build variant it links).
BuildSettings compiled_settings();

/// The page security policy for the given web-application and staging origins, directives in
/// their fixed order.
std::string content_security_policy(std::string_view web_app_url, std::string_view staging_url);

/// The configuration record for `settings`. Fails when the updater endpoint is not https.
Result<ShellConfig> make_shell_config(const BuildSettings& settings);

/// The splash window: "splashscreen" on "splash.html", 440 x 320, centred, frameless, on top.
WindowConfig splash_window();

/// The default window icon: 16 x 16 pixels, 1024 bytes of RGBA.
Icon default_window_icon();

} // namespace orlune::config
