# SPDX-License-Identifier: MIT
# Build options and build-time settings. The program reads no environment variable, file or
# option of its own at run time: everything it is pointed at is fixed here.

option(ORLUNE_BUILD_TESTS "Build the unit and end-to-end tests" OFF)
option(ORLUNE_BUILD_BENCHMARKS "Build the benchmarks in bench/" OFF)
option(ORLUNE_WERROR "Treat compiler warnings as errors" OFF)
option(ORLUNE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(ORLUNE_WEB_APP_URL "https://app.orlune.io" CACHE STRING
    "Origin of the hosted web application (https, host only)")
set(ORLUNE_STAGING_URL "https://staging.orlune.io" CACHE STRING
    "Origin of the web application's staging host")
set(ORLUNE_UPDATE_ENDPOINT "https://releases.orlune.io/desktop/latest.json" CACHE STRING
    "Release manifest address; must be https")
set(ORLUNE_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTdGQTI2MTE2ODcxRDc1NgpSV1JXMTNGb0VTYjZGOWdEYStkYy9JQWxSYkQzZlhqVE4za2FxU3dqY0VBTnNJYVpPeWhoaVlIVwo="
    CACHE STRING "Base64 of the minisign public-key file that release signatures must match")
set(ORLUNE_IDENTIFIER "io.orlune.desktop" CACHE STRING
    "Application identifier: names the per-user folders and keys the single-instance guard")
# The shipped Windows build is installed by its NSIS installer; elsewhere nothing is assumed.
if(WIN32)
    set(_orlune_default_installer nsis)
else()
    set(_orlune_default_installer none)
endif()
set(ORLUNE_INSTALLER_KIND "${_orlune_default_installer}" CACHE STRING "How this build is installed")
set_property(CACHE ORLUNE_INSTALLER_KIND PROPERTY STRINGS none appimage deb rpm nsis msi)
set(ORLUNE_TLS_CA_FILE "" CACHE FILEPATH
    "Extra CA bundle trusted by the HTTP client (test builds only; empty: system trust store)")
# Other programs' schemes a user's click in the web application may hand to the system, besides
# mailto: and tel: (which always may). The defaults are the meeting and calendar links the web
# application shows: zoommtg and zoomus (a meeting program's join links, new and old form),
# msteams (a chat program's meeting links), webex (another meeting program's join links), webcal
# and webcals (calendar subscriptions, plain and over TLS). Names of file-system, share, shell,
# help or settings schemes are ignored by the program whatever this list says.
set(ORLUNE_EXTERNAL_SCHEMES "zoommtg;zoomus;msteams;webex;webcal;webcals" CACHE STRING
    "Other programs' schemes a click in the web application may open (a ;-list, lower case)")
foreach(scheme IN LISTS ORLUNE_EXTERNAL_SCHEMES)
    if(NOT scheme MATCHES "^[a-z][a-z0-9.+-]*$")
        message(FATAL_ERROR "ORLUNE_EXTERNAL_SCHEMES: '${scheme}' is not a lower-case scheme name")
    endif()
endforeach()

if(NOT ORLUNE_INSTALLER_KIND MATCHES "^(none|appimage|deb|rpm|nsis|msi)$")
    message(FATAL_ERROR "ORLUNE_INSTALLER_KIND must be one of none, appimage, deb, rpm, nsis, "
                        "msi (got '${ORLUNE_INSTALLER_KIND}')")
endif()
if(NOT ORLUNE_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.desktop$")
    message(FATAL_ERROR "ORLUNE_IDENTIFIER must be a reverse-domain name ending in .desktop")
endif()
# The program refuses such an endpoint at start; refusing it here saves building a dead program.
# The scheme is case-insensitive, as the program's own check.
string(TOLOWER "${ORLUNE_UPDATE_ENDPOINT}" _orlune_endpoint_lower)
if(NOT _orlune_endpoint_lower MATCHES "^https://")
    message(FATAL_ERROR "ORLUNE_UPDATE_ENDPOINT: The configured updater endpoint must use a "
                        "secure protocol like `https`. (got '${ORLUNE_UPDATE_ENDPOINT}')")
endif()
string(LENGTH "${ORLUNE_UPDATER_PUBKEY}" _orlune_key_length)
if(NOT _orlune_key_length EQUAL 152)
    message(FATAL_ERROR "ORLUNE_UPDATER_PUBKEY must be the 152-character Base64 text of a "
                        "minisign public-key file")
endif()

# Warnings for every target of ours.
add_library(orlune_warnings INTERFACE)
# Designated initializers that leave defaulted members out are intended, hence the -Wno.
target_compile_options(orlune_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    $<$<BOOL:${ORLUNE_WERROR}>:-Werror>)

if(ORLUNE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
