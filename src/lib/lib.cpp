// SPDX-License-Identifier: MIT
#include "src/lib/lib.h"

#include <cstdio>

#include "base/log.h"
#include "config/shell_config.h"
#include "services/log/log_service.h"

namespace orlune::app {

namespace {
constexpr std::string_view kTarget = "orlune_desktop_lib";
}

int run() {
    auto config = config::make_shell_config(config::compiled_settings());
    if (!config) {
        std::fprintf(stderr, "error while running the orlune desktop application: %s\n",
                     config.error().message.c_str());
        return 1;
    }
    if (auto started = log_output::start_logging(config->identifier, config->product_name);
        !started) {
        std::fprintf(stderr, "error while running the orlune desktop application: %s\n",
                     started.error().message.c_str());
        return 1;
    }
    ORLUNE_LOG(Info, kTarget, "Starting {} ({}) -> {}", config::kProductName,
               config::kEnvironmentName, config::kWebAppUrl);
    return 0;
}

} // namespace orlune::app
