// SPDX-License-Identifier: MIT
#include "shell/wayland_socket.h"

#include <vector>

namespace orlune::shell {

namespace {

/// The steps of an absolute POSIX path, without "." and empty ones and with ".." applied
/// (above the root stays at the root). Plain strings: these are paths of the Linux desktop
/// whatever the build's own path type is.
std::vector<std::string_view> steps(std::string_view path) {
    std::vector<std::string_view> result;
    while (!path.empty()) {
        const std::size_t end = path.find('/');
        const std::string_view step = path.substr(0, end);
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            if (!result.empty()) result.pop_back();
            continue;
        }
        result.push_back(step);
    }
    return result;
}

std::string joined(const std::vector<std::string_view>& parts) {
    std::string path;
    for (std::string_view part : parts) {
        path += '/';
        path += part;
    }
    return path.empty() ? "/" : path;
}

} // namespace

std::optional<WebProcessDisplay> web_process_display(std::string_view runtime_folder,
                                                     std::string_view wayland_display,
                                                     std::string_view identifier) {
    if (wayland_display.empty() || wayland_display.front() != '/') return std::nullopt;
    if (runtime_folder.empty() || runtime_folder.front() != '/') return std::nullopt;
    std::vector<std::string_view> socket = steps(wayland_display);
    const std::string target = joined(socket);
    if (!socket.empty()) {
        const std::string_view name = socket.back();
        socket.pop_back();
        if (socket == steps(runtime_folder)) return WebProcessDisplay{std::string(name), {}};
    }
    return WebProcessDisplay{std::string(identifier) + ".wayland", target};
}

} // namespace orlune::shell
