// SPDX-License-Identifier: MIT
#include "services/window_state/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace orlune::window_state {

namespace {

/// A descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd) noexcept : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const noexcept { return m_fd; }
    /// Closes now; false when close reports an error (a delayed write failure).
    bool reset() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

std::string reason() { return std::strerror(errno); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

/// A name beside `file` that no other writer uses: the file's name, the process id and a
/// random number.
std::filesystem::path temporary_beside(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    std::string name = file.filename().string();
    name += '.' + std::to_string(::getpid()) + '-' + std::to_string(counter++) + '-' +
            std::to_string(random() & 0xffffff) + ".tmp";
    return file.parent_path() / name;
}

} // namespace

Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = temporary_beside(file);
        // 0666 before the umask: the mode a plain create of the file would have.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail("cannot create {}: {}", temporary.string(), reason());
    Fd owned(fd);

    auto discard = [&temporary](std::string what) -> Result<void> {
        ::unlink(temporary.c_str());
        return fail("{}", what);
    };
    if (!write_all(owned.get(), bytes)) return discard(fmt::format("cannot write {}: {}", temporary.string(), reason()));
    if (::fsync(owned.get()) != 0) return discard(fmt::format("cannot flush {}: {}", temporary.string(), reason()));
    if (!owned.reset()) return discard(fmt::format("cannot close {}: {}", temporary.string(), reason()));
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return discard(fmt::format("cannot replace {}: {}", file.string(), reason()));

    // The rename itself reaches the disk with the folder's entry; the new content is in place
    // either way, so a failure here is not the save's failure.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace orlune::window_state
