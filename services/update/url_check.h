// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::update {

/// Parses `text` as an absolute URL (WHATWG URL Standard) and gives its serialisation. Fails
/// with the URL parser's reason.
Result<std::string> parse_absolute_url(std::string_view text);

} // namespace orlune::update
