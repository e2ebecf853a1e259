// SPDX-License-Identifier: MIT
// Downloads the window's pages start.
//
// The window's handler decides, before anything is written, whether and into which folder. The
// engine then writes under a temporary name of ours in that folder; once complete (and as long as
// announced), the file is moved to the first free name, never over an existing file. A failed,
// cancelled or unfinished download (also one still running when its window closes) leaves nothing.
#include <filesystem>
#include <random>

#include "shell/download_names.h"
#include "shell/win32/webview2_view.h"

namespace orlune::shell::win32::webview2 {

struct DownloadJob {
    std::function<void(const DownloadEvent&)> on_event;
    std::string url;
    std::filesystem::path folder;
    std::string name;
    bool defused = false; // name has the harmless extension added
    ComPtr<ICoreWebView2DownloadOperation> operation;
    EventRegistrationToken token{};
};

namespace {

using DownloadStarting =
    Callback<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
             ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;
using DownloadStateChanged =
    Callback<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler,
             ICoreWebView2DownloadOperation*, IUnknown*>;

/// Where a download is meant to land, before a free name is chosen.
std::filesystem::path meant_path(const DownloadJob& job) {
    return job.folder / std::filesystem::path(to_wide(job.name));
}

void report(const DownloadJob& job, DownloadStage stage, std::filesystem::path path, std::string error = {}) {
    if (!job.on_event) return;
    try {
        job.on_event(DownloadEvent{stage, job.url, std::move(path), std::move(error), job.defused});
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "a download handler threw; ignored");
    }
}

/// A name in `folder` that nothing has yet, for the engine to write into.
std::filesystem::path temporary_name(const std::filesystem::path& folder) {
    static std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        const std::filesystem::path candidate = folder / fmt::format(".orlune-{:016x}.part", random());
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_FILE_NOT_FOUND)
            return candidate;
    }
}

std::filesystem::path written_file(const DownloadJob& job) {
    TaskString path;
    job.operation->get_ResultFilePath(path.out());
    return std::filesystem::path(to_wide(path.utf8()));
}

void discard(const DownloadJob& job) {
    const std::filesystem::path file = written_file(job);
    if (!file.empty() && !DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        ORLUNE_LOG(Warn, kTarget, "could not remove {}: {}", file.string(), system_message(GetLastError()));
}

/// Moves the complete file to the first free name in the folder; never replaces a file.
Result<std::filesystem::path> move_into_place(const DownloadJob& job) {
    const std::filesystem::path from = written_file(job);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto taken = [&](std::string_view candidate) {
            const std::filesystem::path path = job.folder / std::filesystem::path(to_wide(candidate));
            return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
                   GetLastError() != ERROR_FILE_NOT_FOUND; // unsure counts as taken
        };
        auto name = unique_download_name(job.name, taken);
        if (!name) return Unexpected{std::move(name).error()};
        const std::filesystem::path to = job.folder / std::filesystem::path(to_wide(*name));
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return to;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return fail("cannot move it into place: {}", system_message(error)); // someone took the name: again
    }
    return fail("no free name for {}", job.name);
}

void download_changed(ViewState& state, const std::shared_ptr<DownloadJob>& job) {
    COREWEBVIEW2_DOWNLOAD_STATE stage = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    job->operation->get_State(&stage);
    if (stage == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
    job->operation->remove_StateChanged(job->token);
    state.downloads.erase(job);
    if (stage == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
        job->operation->get_InterruptReason(&reason);
        job->operation->Cancel(); // the engine keeps nothing for a resume
        discard(*job);
        report(*job, DownloadStage::Failed, meant_path(*job),
               fmt::format("interrupted (reason {})", static_cast<int>(reason)));
        return;
    }
    INT64 announced = 0, received = 0;
    job->operation->get_TotalBytesToReceive(&announced);
    job->operation->get_BytesReceived(&received);
    if (announced > 0 && received != announced) {
        discard(*job);
        report(*job, DownloadStage::Failed, meant_path(*job),
               fmt::format("{} of {} bytes received", received, announced));
        return;
    }
    auto placed = move_into_place(*job);
    if (!placed) {
        discard(*job);
        report(*job, DownloadStage::Failed, meant_path(*job), placed.error().message);
        return;
    }
    report(*job, DownloadStage::Finished, *placed);
}

HRESULT on_download_starting(const std::shared_ptr<ViewState>& shared, ICoreWebView2* view,
                             ICoreWebView2DownloadStartingEventArgs* args) {
    ViewState& state = *shared;
    args->put_Handled(TRUE); // the engine shows nothing of its own
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(&operation)) || !operation) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    TaskString uri, suggested, page;
    operation->get_Uri(uri.out());
    args->get_ResultFilePath(suggested.out());
    view->get_Source(page.out());
    // The engine does not say which frame started a download, nor its referrer.
    const DownloadRequest request{uri.utf8(), std::string(), page.utf8()};
    std::optional<std::filesystem::path> folder;
    if (state.events.download.decide) {
        try {
            folder = state.events.download.decide(request);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "a download handler threw; the download is cancelled");
        }
    }
    if (!folder) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    auto job = std::make_shared<DownloadJob>();
    job->on_event = state.events.download.on_event;
    job->url = request.url;
    job->folder = *folder;
    const std::string engine_path = suggested.utf8();
    const std::size_t slash = engine_path.find_last_of("\\/");
    DownloadName chosen = download_name(slash == std::string::npos ? engine_path : engine_path.substr(slash + 1));
    job->name = std::move(chosen.name);
    job->defused = chosen.defused;
    job->operation = operation;
    args->put_ResultFilePath(temporary_name(job->folder).c_str());

    std::weak_ptr<ViewState> weak = shared;
    std::weak_ptr<DownloadJob> weak_job = job;
    auto changed = make_callback<DownloadStateChanged>(
        [weak, weak_job](ICoreWebView2DownloadOperation*, IUnknown*) -> HRESULT {
            auto state = weak.lock();
            auto job = weak_job.lock();
            if (state && job) download_changed(*state, job);
            return S_OK;
        });
    if (FAILED(operation->add_StateChanged(changed.Get(), &job->token))) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    state.downloads.insert(job);
    report(*job, DownloadStage::Started, meant_path(*job));
    return S_OK;
}

} // namespace

/// Downloads still running when the window closes are cancelled and leave nothing.
void cancel_downloads(ViewState& state) {
    auto jobs = std::move(state.downloads);
    state.downloads.clear();
    for (const auto& job : jobs) {
        job->operation->remove_StateChanged(job->token);
        job->operation->Cancel();
        discard(*job);
        report(*job, DownloadStage::Failed, meant_path(*job), "the window closed");
    }
}

void connect_downloads(const std::shared_ptr<ViewState>& shared) {
    ViewState& state = *shared;
    std::weak_ptr<ViewState> weak = shared;
    EventRegistrationToken token{};

    ComPtr<ICoreWebView2_4> view4;
    if (SUCCEEDED(query(state.view, IID_ICoreWebView2_4, view4))) {
        auto downloads = make_callback<DownloadStarting>(
            [weak](ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                auto state = weak.lock();
                if (!state) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
                return on_download_starting(state, sender, args);
            });
        if (SUCCEEDED(view4->add_DownloadStarting(downloads.Get(), &token)))
            state.removers.push_back([view4, token] { view4->remove_DownloadStarting(token); });
    }
}

} // namespace orlune::shell::win32::webview2
