// SPDX-License-Identifier: MIT
// What deep_link.cpp reaches beyond the mapping (the main window, the scheme registration, the
// per-machine install's fact, the build's settings, the shell), for the fuzz target that drives
// only the mapping. The target calls none of these; each aborts if it ever were.
#include <cstdlib>

#include "config/shell_config.h"
#include "services/deep_link/registration.h"
#include "services/update/self_update_policy.h"
#include "shell/app.h"
#include "src/window/main_window.h"

namespace orlune {
namespace window {
void navigate_main(const shell::AppHandle&, const url::Url&) { std::abort(); }
} // namespace window
namespace deep_link_registration {
Result<void> register_schemes(const Registration&) { std::abort(); }
} // namespace deep_link_registration
namespace update {
bool running_from_machine_install(std::string_view) { std::abort(); }
} // namespace update
namespace config {
extern const std::string_view kWebAppUrl = "https://app.orlune.io";
Icon default_window_icon() { std::abort(); }
} // namespace config
namespace shell {
const config::ShellConfig& AppHandle::config() const { std::abort(); }
} // namespace shell
} // namespace orlune
