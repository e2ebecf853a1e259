// SPDX-License-Identifier: MIT
#include "services/log/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orlune::log_service {

Result<void> make_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    // mkdir's mode passes through the umask, which can only take rights away; chmod then says
    // exactly what the folder allows, whoever made it first.
    if (!error && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        error = std::error_code(errno, std::generic_category());
    if (!error && ::chmod(folder.c_str(), 0700) != 0)
        error = std::error_code(errno, std::generic_category());
    if (error)
        return fail("could not create the log folder {}: {}", folder.string(), error.message());
    return {};
}

std::FILE* open_private_for_append(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (::fchmod(fd, 0600) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

} // namespace orlune::log_service
