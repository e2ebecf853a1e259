// SPDX-License-Identifier: MIT
// The WebView2 SDK includes "EventToken.h"; mingw-w64 ships the header in lower case, which a
// case-sensitive file system does not find.
#pragma once
#include <eventtoken.h>
