// SPDX-License-Identifier: MIT
#include "shell/canvas.h"

#include "shell/assets.h"

namespace orlune::shell {

// Decides the canvas by the address's origin class; an empty `local_colour` returns before the
// address is classified.
std::optional<std::string> page_canvas(std::string_view address, std::string_view local_colour) {
    if (local_colour.empty() || classify_origin(address) != OriginClass::Local) return std::nullopt;
    return std::string(local_colour);
}

} // namespace orlune::shell
