# SPDX-License-Identifier: MIT
# The Windows cross build (cmake/mingw-w64-x86_64.cmake): where its libraries come from.
#
# - libsodium, Brotli, libzip (with zlib) and libidn2: static archives cross-built from Debian's
#   source packages by scripts/windows/build-libs into ORLUNE_WINDOWS_LIBS, found through their
#   pkg-config files exactly as on Linux.
# - fmt and nlohmann-json: the host's header-only packages, through a folder that holds only
#   their headers (the host packages' CMake files would put /usr/include, with glibc's headers,
#   on the include path).
# - The page bundle is made at build time by the host's bundle builder (ORLUNE_HOST_TOOLS: the
#   tools folder of a Linux build of this tree).

set(ORLUNE_WINDOWS_LIBS "${PROJECT_SOURCE_DIR}/build/windows-libs/prefix" CACHE PATH
    "Install prefix of the cross-built libraries (scripts/windows/build-libs)")
set(ORLUNE_HOST_TOOLS "${PROJECT_SOURCE_DIR}/build/test/tools" CACHE PATH
    "Folder holding the host's orlune_bundle_builder")

if(NOT EXISTS "${ORLUNE_WINDOWS_LIBS}/lib/pkgconfig/libsodium.pc")
    message(FATAL_ERROR "No cross-built libraries in ${ORLUNE_WINDOWS_LIBS}: run "
                        "scripts/windows/build-libs ${ORLUNE_WINDOWS_LIBS}/.. first")
endif()
# The real path: the pkg-config files name the prefix they were built in, and their -L folder is
# searched only when it lies under a find root as written (a prefix reached through a symbolic
# link would otherwise lose to the toolchain's zlib DLL import library).
get_filename_component(ORLUNE_WINDOWS_LIBS_REAL "${ORLUNE_WINDOWS_LIBS}" REALPATH)
list(APPEND CMAKE_FIND_ROOT_PATH "${ORLUNE_WINDOWS_LIBS_REAL}")
set(ENV{PKG_CONFIG_LIBDIR} "${ORLUNE_WINDOWS_LIBS_REAL}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Header-only host packages.
set(_orlune_host_headers "${CMAKE_BINARY_DIR}/hostheaders")
file(MAKE_DIRECTORY "${_orlune_host_headers}")
foreach(header_dir IN ITEMS fmt nlohmann)
    if(NOT EXISTS "${_orlune_host_headers}/${header_dir}")
        file(CREATE_LINK "/usr/include/${header_dir}" "${_orlune_host_headers}/${header_dir}" SYMBOLIC)
    endif()
endforeach()
add_library(orlune_host_fmt INTERFACE)
target_include_directories(orlune_host_fmt SYSTEM INTERFACE "${_orlune_host_headers}")
target_compile_definitions(orlune_host_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS orlune_host_fmt)
add_library(orlune_host_json INTERFACE)
target_include_directories(orlune_host_json SYSTEM INTERFACE "${_orlune_host_headers}")
add_library(nlohmann_json::nlohmann_json ALIAS orlune_host_json)
# find_package(fmt) and find_package(nlohmann_json) find these stand-in configurations, which
# only confirm the targets above.
set(_orlune_shim_configs "${CMAKE_BINARY_DIR}/hostheaders-config")
foreach(package IN ITEMS fmt nlohmann_json)
    file(WRITE "${_orlune_shim_configs}/${package}/${package}-config.cmake"
         "# Header-only, see cmake/OrluneWindows.cmake\nset(${package}_FOUND TRUE)\n")
    set(${package}_DIR "${_orlune_shim_configs}/${package}" CACHE PATH "" FORCE)
endforeach()

# Windows headers: no min/max macros, Unicode entry points.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# The host's bundle builder, run at build time.
if(NOT EXISTS "${ORLUNE_HOST_TOOLS}/orlune_bundle_builder")
    message(FATAL_ERROR "No host bundle builder in ${ORLUNE_HOST_TOOLS}: build the target "
                        "orlune_bundle_builder of a Linux build first")
endif()
add_executable(orlune_bundle_builder IMPORTED GLOBAL)
set_target_properties(orlune_bundle_builder PROPERTIES
    IMPORTED_LOCATION "${ORLUNE_HOST_TOOLS}/orlune_bundle_builder")

# Imports from system DLLs that are not known DLLs wait for their first call.
include(OrluneDelayLoad)
