# SPDX-License-Identifier: MIT
# The WebView2 SDK for the Windows build: the NuGet package Microsoft.Web.WebView2, restored at
# configure time into the build folder (never into the source tree) by a throw-away project file
# that only references it. The headers come from its build/native/include, the loader DLL from
# build/native/x64; the program loads the DLL at run time from its own folder (shell/win32/webview2.cpp),
# so nothing links against the SDK's libraries.
#
# Defines the target orlune_webview2_sdk (headers, with the compatibility folder for mingw-w64)
# and ORLUNE_WEBVIEW2_LOADER_DLL.

# The one place the SDK version is pinned (exactly: NuGet would otherwise take the nearest newer one).
set(ORLUNE_WEBVIEW2_VERSION "1.0.4314.35" CACHE STRING "Version of the Microsoft.Web.WebView2 package")

set(_orlune_wv2_root "${CMAKE_BINARY_DIR}/webview2-sdk")
set(_orlune_wv2_package "${_orlune_wv2_root}/packages/microsoft.web.webview2/${ORLUNE_WEBVIEW2_VERSION}")
set(_orlune_wv2_header "${_orlune_wv2_package}/build/native/include/WebView2.h")

if(NOT EXISTS "${_orlune_wv2_header}")
    find_program(ORLUNE_DOTNET NAMES dotnet)
    if(NOT ORLUNE_DOTNET)
        message(FATAL_ERROR "Cannot restore the WebView2 SDK (Microsoft.Web.WebView2 "
                            "${ORLUNE_WEBVIEW2_VERSION}): no dotnet command on PATH (the .NET SDK "
                            "restores the NuGet package)")
    endif()
    file(MAKE_DIRECTORY "${_orlune_wv2_root}")
    file(WRITE "${_orlune_wv2_root}/webview2-sdk.csproj"
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"[${ORLUNE_WEBVIEW2_VERSION}]\" /></ItemGroup>
</Project>
")
    message(STATUS "Restoring Microsoft.Web.WebView2 ${ORLUNE_WEBVIEW2_VERSION}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
                DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
                "${ORLUNE_DOTNET}" restore "${_orlune_wv2_root}/webview2-sdk.csproj"
                --packages "${_orlune_wv2_root}/packages"
        WORKING_DIRECTORY "${_orlune_wv2_root}"
        RESULT_VARIABLE _orlune_wv2_status
        OUTPUT_VARIABLE _orlune_wv2_output
        ERROR_VARIABLE _orlune_wv2_output
        TIMEOUT 600)
    if(NOT _orlune_wv2_status EQUAL 0 OR NOT EXISTS "${_orlune_wv2_header}")
        message(FATAL_ERROR "Cannot restore the WebView2 SDK (Microsoft.Web.WebView2 "
                            "${ORLUNE_WEBVIEW2_VERSION}) with ${ORLUNE_DOTNET} restore "
                            "(status ${_orlune_wv2_status}):\n${_orlune_wv2_output}")
    endif()
endif()

set(ORLUNE_WEBVIEW2_LOADER_DLL "${_orlune_wv2_package}/build/native/x64/WebView2Loader.dll")
add_library(orlune_webview2_sdk INTERFACE)
# SYSTEM: the SDK's generated headers are not ours to keep warning-free.
target_include_directories(orlune_webview2_sdk SYSTEM INTERFACE
    "${PROJECT_SOURCE_DIR}/shell/win32/compat" "${_orlune_wv2_package}/build/native/include")
