// SPDX-License-Identifier: MIT
#include "services/window_state/replace_file.h"

#include <windows.h>

#include <atomic>
#include <limits>
#include <random>

namespace orlune::window_state {

namespace {

/// A handle closed on scope exit.
class Handle {
public:
    // Replaces a file on Windows by writing a new file in the same folder and moving it over the
    // old one. The order matters: the content is written, flushed and closed before the move, so
    // the target name never refers to half-written data. Handle owns the open file and closes it
    // on early returns.
    explicit Handle(HANDLE handle) noexcept : m_handle(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const noexcept { return m_handle; }
    bool reset() noexcept {
        const HANDLE handle = m_handle;
        // Cleared before closing, so the destructor cannot close the same handle twice.
        m_handle = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

std::filesystem::path temporary_beside(const std::filesystem::path& file) {
    // The counter separates threads and calls within a process, the process id separates
    // processes, and the random part covers names left by earlier runs.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    std::wstring name = file.filename().wstring();
    name += L'.' + std::to_wstring(GetCurrentProcessId()) + L'-' + std::to_wstring(counter++) +
            L'-' + std::to_wstring(random() & 0xffffff) + L".tmp";
    return file.parent_path() / name;
}

} // namespace

Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path temporary;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 8 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_beside(file);
        // CREATE_NEW fails rather than opening an existing file, so a name clash leads to another
        // attempt with a new name, eight at most. Share mode 0 keeps others from opening the file
        // while it is written.
        raw = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (raw == INVALID_HANDLE_VALUE)
        return fail("cannot create {} (error {})", temporary.string(), GetLastError());
    Handle owned(raw);

    auto discard = [&temporary](const char* what) -> Result<void> {
        // Read first, because DeleteFileW can overwrite the error code.
        const DWORD code = GetLastError();
        DeleteFileW(temporary.c_str());
        return fail("{} {} (error {})", what, temporary.string(), code);
    };
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so larger content goes out in several chunks.
        const DWORD chunk = bytes.size() > std::numeric_limits<DWORD>::max()
                                ? std::numeric_limits<DWORD>::max()
                                : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(owned.get(), bytes.data(), chunk, &written, nullptr)) return discard("cannot write");
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(owned.get())) return discard("cannot flush");
    // The handle shares nothing, so the move would fail while it is open.
    if (!owned.reset()) return discard("cannot close");
    // Write-through makes the call wait until the move has reached the disk.
    if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temporary.c_str());
        return fail("cannot replace {} (error {})", file.string(), code);
    }
    return {};
}

} // namespace orlune::window_state
