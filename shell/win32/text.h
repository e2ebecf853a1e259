// SPDX-License-Identifier: MIT
// UTF-8 <-> UTF-16 for the Windows backend, and the text of system error codes (base's).
#pragma once

#include "base/wide_text.h"

namespace orlune::shell::win32 {

using orlune::wide_text::system_message;
using orlune::wide_text::to_utf8;
using orlune::wide_text::to_wide;

} // namespace orlune::shell::win32
