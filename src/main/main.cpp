// SPDX-License-Identifier: MIT
#include "src/app/app.h"

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // DLLs that the program loads by name come from System32 only, never from its own folder,
    // the working folder or PATH: started from Downloads, a DLL planted beside it stays unused.
    // What it carries itself (WebView2Loader.dll) it loads by full path.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
#endif
    return orlune::app::run({argv, argv + argc});
}
