# SPDX-License-Identifier: MIT
# THIRD-PARTY-NOTICES.txt in the build folder (target orlune_notices, part of all): the licence
# and notices of every library the program links, of the header-only libraries compiled into it
# and of the files shipped beside it, made from this build's own link (tools/third_party_notices.py).
# A linked library without a notice stops the build with its name. Packages take the file from
# ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt, beside LICENSE from the source tree.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ORLUNE_NOTICES_FILE "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")
get_target_property(_orlune_program_dir orlune BINARY_DIR)
# The link map names every archive the linker took code from; written at each link.
set(ORLUNE_LINK_MAP "${_orlune_program_dir}/orlune.map")
target_link_options(orlune PRIVATE "LINKER:-Map=${ORLUNE_LINK_MAP}")

set(_orlune_notice_args
    --program "$<TARGET_FILE:orlune>" --link-map "${ORLUNE_LINK_MAP}"
    --build-dir "${CMAKE_BINARY_DIR}" --version "${PROJECT_VERSION}"
    --output "${ORLUNE_NOTICES_FILE}"
    # Header-only libraries compiled into the program: nothing in the link shows them.
    --header /usr/include/nlohmann/json.hpp)
if(WIN32)
    get_filename_component(_orlune_source_libs "${ORLUNE_WINDOWS_LIBS_REAL}/.." ABSOLUTE)
    get_filename_component(_orlune_wv2_package "${ORLUNE_WEBVIEW2_LOADER_DLL}/../../../.." ABSOLUTE)
    list(APPEND _orlune_notice_args --platform windows
        --source-libs "${_orlune_source_libs}"
        --header /usr/include/fmt/format.h # FMT_HEADER_ONLY, see cmake/OrluneWindows.cmake
        --file-notice "Microsoft.Web.WebView2|${ORLUNE_WEBVIEW2_VERSION}|${ORLUNE_WEBVIEW2_LOADER_DLL}|${_orlune_wv2_package}/LICENSE.txt|${_orlune_wv2_package}/NOTICE.txt")
else()
    list(APPEND _orlune_notice_args --platform linux)
endif()

add_custom_command(OUTPUT "${ORLUNE_NOTICES_FILE}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tools/third_party_notices.py"
            ${_orlune_notice_args}
    DEPENDS orlune "${PROJECT_SOURCE_DIR}/tools/third_party_notices.py"
    COMMENT "Writing THIRD-PARTY-NOTICES.txt from the program's link"
    VERBATIM)
add_custom_target(orlune_notices ALL DEPENDS "${ORLUNE_NOTICES_FILE}")
