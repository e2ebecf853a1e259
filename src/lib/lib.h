// SPDX-License-Identifier: MIT
#pragma once

namespace orlune::app {

/// The program: assembles the application and runs its event loop until the process ends.
/// Returns the process exit code.
int run();

} // namespace orlune::app
