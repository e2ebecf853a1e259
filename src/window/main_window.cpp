// SPDX-License-Identifier: MIT
#include "src/window/main_window.h"

namespace orlune::window {

std::string app_url(std::string_view path, std::string_view web_app_url) {
    while (web_app_url.ends_with('/'))
        web_app_url.remove_suffix(1);
    std::string url(web_app_url);
    url += path;
    return url;
}

} // namespace orlune::window
