// SPDX-License-Identifier: MIT
#include "services/update/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "base/paths.h"

namespace orlune::update {

namespace {

// Supplies the update component's system calls on Linux, reporting most failures as a path plus
// the errno text. The main work is replace_image, which fills a temporary file next to the old
// image through write_all, copies the mode, syncs and renames, removing the temporary file on each
// failure after its creation. exec_image can then start an image in place of this process. Error
// numbers are captured before clean-up calls run, since those may overwrite errno.
Unexpected<Error> system_error(const std::filesystem::path& path, int error) {
    return fail("{}: {}", path.string(), std::strerror(error));
}

// write may take fewer bytes than offered: if 4 of 10 are accepted, the span shrinks to the
// remaining 6 and the loop goes on. A call interrupted by a signal is repeated with the same span.
Result<void> write_all(int descriptor, std::span<const char> data) {
    while (!data.empty()) {
        const ssize_t written = ::write(descriptor, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail("{}", std::strerror(errno));
        }
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace

std::string_view current_os_name() noexcept {
    return "linux";
}

std::string current_arch_name() {
    utsname names{};
    if (uname(&names) != 0)
        return "unknown";
    return names.machine;
}

Result<std::filesystem::path> temporary_root() {
    std::error_code error;
    auto root = std::filesystem::temp_directory_path(error);
    if (error)
        return fail("temporary folder: {}", error.message());
    return root;
}

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                  std::string_view prefix) {
    // mkdtemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the real folder name.
    std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
    // mkdtemp makes the folder with mode 0700.
    if (!::mkdtemp(pattern.data()))
        return system_error(parent, errno);
    return std::filesystem::path(pattern);
}

Result<void> launch_installer(const InstallerCommand& command) {
    return fail("cannot start the installer {}: Windows installers cannot run on this system",
                command.program);
}

std::optional<std::filesystem::path> running_appimage() {
    return paths::running_appimage();
}

Result<void> replace_image(const std::filesystem::path& image, std::span<const char> data) {
    struct stat current {};
    if (::stat(image.c_str(), &current) != 0)
        return system_error(image, errno);

    // The new image is written beside the old one, so the final rename stays on one file
    // system and is atomic.
    const std::filesystem::path folder = image.parent_path();
    std::string pattern = (folder / ("." + image.filename().string() + ".update-XXXXXX")).string();
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        return system_error(folder, errno);
    auto abandon = [&](int error) {
        ::close(descriptor);
        ::unlink(pattern.c_str());
        return system_error(pattern, error);
    };
    if (auto written = write_all(descriptor, data); !written)
        return abandon(errno ? errno : EIO);
    // mkstemp creates the file with mode 0600, so without this step the new image would not be
    // executable. The mask drops the file type: 0100755 becomes 0755.
    if (::fchmod(descriptor, current.st_mode & 07777) != 0)
        return abandon(errno);
    // Synced before the rename, so that after a crash the final name does not point at data that
    // had not reached the disk.
    if (::fsync(descriptor) != 0)
        return abandon(errno);
    // abandon is not used from here on, because it would close the descriptor a second time.
    if (::close(descriptor) != 0) {
        const int error = errno;
        ::unlink(pattern.c_str());
        return system_error(pattern, error);
    }
    if (::rename(pattern.c_str(), image.c_str()) != 0) {
        const int error = errno;
        ::unlink(pattern.c_str());
        return system_error(image, error);
    }
    if (const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); directory >= 0) {
        ::fsync(directory); // make the rename itself durable; best effort
        ::close(directory);
    }
    return {};
}

Result<void> exec_image(const std::filesystem::path& image, const std::vector<std::string>& args) {
    // The pointers borrow from `args`, and execv needs the null entry at the end.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(image.c_str(), argv.data());
    return system_error(image, errno);
}

std::optional<std::string> environment_variable(const char* name) {
    // A variable set to nothing gives an empty string, which callers can tell from nullopt.
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

} // namespace orlune::update
