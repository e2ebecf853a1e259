// SPDX-License-Identifier: MIT
// What a web view shows behind a document that paints no background of its own: its canvas.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlune::shell {

/// The engines' own canvas colour behind pages (WebKitGTK's and WebView2's default view
/// background): opaque white. With it each engine draws a page as a browser does, dark text on
/// white, and a page whose `color-scheme` is dark on the engine's dark canvas. Any other colour
/// set on the view replaces both.
inline constexpr std::string_view kEngineCanvas = "#ffffff";

/// The colour a web view must have behind the top-level document at `address`: the local
/// screens' `local_colour` ("#rrggbb") for the shell's own pages, so that they never flash
/// white; nothing for every other document (the web application, the engine's own pages),
/// which is then given kEngineCanvas. An empty `local_colour` leaves every page to the engine.
std::optional<std::string> page_canvas(std::string_view address, std::string_view local_colour);

} // namespace orlune::shell
