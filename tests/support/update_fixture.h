// SPDX-License-Identifier: MIT
// Test support for the updater: a throw-away CA and minisign keys, a scriptable HTTPS server on
// 127.0.0.1, signing with the minisign tool, and a log sink that keeps every line.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace orlune::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const noexcept { return m_path; }

  private:
    std::filesystem::path m_path;
};

/// Runs `command` through the shell; aborts the test program when it fails.
void run_or_die(const std::string& command);

/// Reads or writes a whole file.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);

/// The files of `folder` (recursively), relative, sorted.
std::vector<std::string> list_files(const std::filesystem::path& folder);

struct CapturedLine {
    log::Level level;
    std::string target;
    std::string message;
};

/// Installed as the process-wide sink at Trace while it lives.
class LogCapture final : public log::Sink {
  public:
    LogCapture();
    ~LogCapture() override;
    void write(const log::Record& record) noexcept override;

    std::vector<CapturedLine> lines() const;
    /// The messages written under `target`, in order.
    std::vector<std::string> messages(std::string_view target) const;

  private:
    mutable std::mutex m_lock;
    std::vector<CapturedLine> m_lines;
};

enum class SignatureForm { Prehashed, Legacy };

/// The trusted comment the release command signs with: the package's file name and the
/// release version, tab-separated.
std::string release_comment(std::string_view file, std::string_view version);

/// The HTTPS server and the key material of one test program.
class UpdateServer {
  public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    /// "https://127.0.0.1:<port><path>".
    std::string url(std::string_view path) const;
    std::uint16_t port() const noexcept { return m_port; }
    std::filesystem::path ca_file() const { return m_folder.path() / "ca.pem"; }
    const std::filesystem::path& folder() const noexcept { return m_folder.path(); }

    /// Serves `answer` (see update_server.py) at `path` from now on.
    void route(const std::string& path, nlohmann::json answer);
    /// Every request so far: {"path", "headers"}.
    std::vector<nlohmann::json> requests() const;

    /// Base64 of the release (or the other) public-key file, as the configuration holds it.
    std::string public_key_base64(bool other_key = false) const;
    /// Signs `file` with the minisign tool; gives the Base64 of the signature file.
    std::string sign(const std::filesystem::path& file, SignatureForm form,
                     const std::string& trusted_comment = "orlune test release",
                     bool other_key = false) const;
    /// Writes `data` under the server's folder and gives its path.
    std::filesystem::path put_file(const std::string& name, std::string_view data) const;

  private:
    TempFolder m_folder;
    nlohmann::json m_routes = nlohmann::json::object();
    std::uint16_t m_port = 0;
    int m_pid = 0;
};

/// One member of a ZIP archive made for a test.
struct ZipEntry {
    std::string name;
    std::string data;
    bool symlink = false; ///< stored as a Unix link whose target is `data`
};

/// A ZIP archive with `entries`, made by Python's zipfile (names stored exactly as given).
std::string make_zip(const std::vector<ZipEntry>& entries);

/// Standard Base64 with padding.
std::string base64(std::string_view data);

} // namespace orlune::testing
