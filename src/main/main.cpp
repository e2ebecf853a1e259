// SPDX-License-Identifier: MIT
#include "src/app/app.h"

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // DLLs that the program loads by name come from System32 only, never from its own folder,
    // the working folder or PATH: started from Downloads, a DLL planted beside it stays unused.
    // What it carries itself (WebView2Loader.dll) it loads by full path. Its imports from DLLs
    // that are not known DLLs of the system (winhttp.dll, iphlpapi.dll) are delayed to their
    // first call, after this line (cmake/OrluneDelayLoad.cmake): the loader would otherwise
    // look for them in the program's folder first, before main.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
#endif
    return orlune::app::run({argv, argv + argc});
}
