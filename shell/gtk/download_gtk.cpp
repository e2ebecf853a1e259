// SPDX-License-Identifier: MIT
// Downloads of the web views.
//
// Every download the engine starts comes here first (the web context's download-started). The
// window whose view started it decides through its download handler; without a handler, or
// when it declines, the download is cancelled before anything is written. An accepted download
// is written to a hidden temporary file in the chosen folder, created exclusively, and renamed
// to a free name only once complete, with RENAME_NOREPLACE, so an existing file is never
// replaced even when another program takes the name meanwhile. Complete means whole: the engine
// reports a download cut short by a closed connection as finished, so its length is checked
// against the announced one. A failed or cancelled download removes its temporary file, and so
// does the end of the event loop for downloads still running.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <gtk/gtk.h>

#include "base/log.h"
#include "shell/download_names.h"
#include "shell/gtk/core.h"

namespace orlune::shell {

namespace {

constexpr std::string_view kTarget = "orlune_shell::downloads";
constexpr const char* kJobKey = "orlune-download";

/// One accepted download. Owned by its WebKitDownload (object data); main thread only.
struct DownloadJob {
    std::function<void(const DownloadEvent&)> on_event;
    std::string url;
    std::filesystem::path folder;
    std::string name;            // the safe name, once the engine has suggested one
    bool defused = false;        // name has the harmless extension added
    std::filesystem::path temp;  // the temporary file, once made
    bool failed = false;
    std::string error;
    bool done = false;
};

/// Jobs whose temporary file may still exist.
std::set<DownloadJob*>& active_jobs() {
    static std::set<DownloadJob*> jobs;
    return jobs;
}

void destroy_job(gpointer data) noexcept {
    auto* job = static_cast<DownloadJob*>(data);
    active_jobs().erase(job);
    delete job;
}

void report(DownloadJob& job, DownloadStage stage, std::filesystem::path path, std::string error = {}) {
    if (!job.on_event) return;
    try {
        job.on_event(DownloadEvent{stage, job.url, std::move(path), std::move(error), job.defused});
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "a download handler threw; ignored");
    }
}

void remove_temp(DownloadJob& job) noexcept {
    if (job.temp.empty()) return;
    if (::unlink(job.temp.c_str()) != 0 && errno != ENOENT)
        ORLUNE_LOG(Warn, kTarget, "could not remove {}: {}", job.temp.string(), std::strerror(errno));
    job.temp.clear();
}

/// Renames the finished temporary file to a free name in the folder, never replacing a file.
Result<std::filesystem::path> move_into_place(const DownloadJob& job) {
    const auto taken = [&](std::string_view candidate) {
        struct stat info {};
        const std::filesystem::path path = job.folder / std::string(candidate);
        return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT; // unsure counts as taken
    };
    for (int attempt = 0; attempt < 100; ++attempt) { // another program may take names meanwhile
        ORLUNE_TRY(const std::string name, unique_download_name(job.name, taken));
        const std::filesystem::path target = job.folder / name;
        if (::renameat2(AT_FDCWD, job.temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS)
            return fail("cannot rename the download to {}: {}", target.string(), std::strerror(errno));
        // A file system without RENAME_NOREPLACE: a hard link fails the same way on a taken name.
        if (::link(job.temp.c_str(), target.c_str()) == 0) {
            ::unlink(job.temp.c_str());
            return target;
        }
        if (errno == EEXIST) continue;
        return fail("cannot move the download to {}: {}", target.string(), std::strerror(errno));
    }
    return fail("no free name for {} in {}", job.name, job.folder.string());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
    auto& job = *static_cast<DownloadJob*>(data);
    DownloadName chosen = download_name(suggested ? suggested : "");
    job.name = std::move(chosen.name);
    job.defused = chosen.defused;
    report(job, DownloadStage::Started, job.folder / job.name);

    std::error_code ignored;
    std::filesystem::create_directories(job.folder, ignored);
    std::string pattern = (job.folder / ("." + job.name + ".XXXXXX.part")).string();
    const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        job.failed = true;
        job.error = fmt::format("cannot create a file in {}: {}", job.folder.string(), std::strerror(errno));
        webkit_download_cancel(download);
        return TRUE;
    }
    ::close(fd);
    job.temp = pattern;
    active_jobs().insert(&job);
    gchar* uri = g_filename_to_uri(pattern.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, TRUE); // the temporary file we just made
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) noexcept {
    auto& job = *static_cast<DownloadJob*>(data);
    if (!job.failed) job.error = error ? error->message : "unknown error";
    job.failed = true;
}

/// The engine reports a download whose connection closed before the announced length as
/// finished; such a file is cut short. Nothing is known when the length was not announced, or
/// when the body was encoded (the announced length is then the encoded one).
std::optional<std::string> cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return std::nullopt;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (announced == 0 || (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)) return std::nullopt;
    const guint64 received = webkit_download_get_received_data_length(download);
    if (received >= announced) return std::nullopt;
    return fmt::format("the connection ended after {} of {} bytes", received, announced);
}

void on_finished(WebKitDownload* download, gpointer data) noexcept {
    auto& job = *static_cast<DownloadJob*>(data);
    if (job.done) return;
    job.done = true;
    const std::filesystem::path meant = job.folder / job.name;
    if (!job.failed) {
        if (auto reason = cut_short(download)) {
            job.failed = true;
            job.error = std::move(*reason);
        }
    }
    if (job.failed) {
        remove_temp(job);
        report(job, DownloadStage::Failed, meant, job.error);
        return;
    }
    auto placed = move_into_place(job);
    if (!placed) {
        remove_temp(job);
        report(job, DownloadStage::Failed, meant, placed.error().message);
        return;
    }
    job.temp.clear();
    active_jobs().erase(&job);
    report(job, DownloadStage::Finished, *placed);
}

/// A refused download: cancelled, and nothing may choose a destination for it meanwhile.
void refuse(WebKitDownload* download) {
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) noexcept -> gboolean {
                         webkit_download_cancel(d);
                         return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
    auto& core = *static_cast<AppCore*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string url = uri ? uri : "";
    WebKitWebView* view = webkit_download_get_web_view(download);
    WindowState* state = view ? find_window(core, view) : nullptr;
    if (!state || !state->on_download.decide) {
        ORLUNE_LOG(Debug, kTarget, "download of {} cancelled: its window takes no downloads",
                   url.substr(0, 200));
        return refuse(download);
    }
    const char* page = webkit_web_view_get_uri(view);
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    std::optional<std::filesystem::path> folder;
    try {
        folder = state->on_download.decide(
            DownloadRequest{url, referrer ? referrer : "", page ? page : ""});
    } catch (...) {
        ORLUNE_LOG(Error, kTarget, "window {}: download handler threw; download cancelled", state->label);
    }
    if (!folder) return refuse(download);

    auto* job = new DownloadJob{state->on_download.on_event, url, std::move(*folder)};
    g_object_set_data_full(G_OBJECT(download), kJobKey, job, destroy_job);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
}

} // namespace

void connect_downloads(AppCore& core, WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &core);
}

void discard_unfinished_downloads() noexcept {
    for (DownloadJob* job : active_jobs()) remove_temp(*job);
    active_jobs().clear();
}

} // namespace orlune::shell
