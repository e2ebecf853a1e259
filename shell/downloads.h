// SPDX-License-Identifier: MIT
// Downloads that pages start: what the shell asks the program and what it tells it back. The
// shell does the file work (a temporary name in the folder, renamed to a free name once
// complete, removed on failure); the program decides whether and where.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orlune::shell {

/// A download that a page of a window started.
struct DownloadRequest {
    std::string url;      ///< what is downloaded: an http(s), blob: or data: address, …
    std::string referrer; ///< the request's Referer header (the page that asked), if any
    std::string page_url; ///< the window's top-level page when it started
};

enum class DownloadStage { Started, Finished, Failed };

/// One step of an accepted download.
struct DownloadEvent {
    DownloadStage stage = DownloadStage::Started;
    std::string url;
    /// Started: the folder and safe name it is meant for; Finished: the file as saved (its name
    /// may carry " (1)" and so on); Failed: as at Started.
    std::filesystem::path path;
    std::string error; ///< Failed only: the reason
    /// The suggested name is of a kind that acts when shown in a folder or clicked
    /// (acts_when_shown in shell/download_names.h): `path` has kDefusedExtension added.
    bool defused = false;
};

/// A window's download handlers. Both run on the main thread.
struct DownloadHandler {
    /// The folder to save into, or nothing to cancel the download.
    std::function<std::optional<std::filesystem::path>(const DownloadRequest&)> decide;
    /// Started once the name is known, then exactly one of Finished or Failed.
    std::function<void(const DownloadEvent&)> on_event;
};

} // namespace orlune::shell
