# SPDX-License-Identifier: MIT
# Build variants. The hosts, keys and identifier a program is built with are compiled into one
# small object library per variant; a program links exactly one of them. The shipped program
# links `orlune_settings` (the cache variables); the end-to-end tests build the same program
# against loopback hosts with a variant of their own.

# orlune_build_settings(<target> WEB_APP_URL .. STAGING_URL .. UPDATE_ENDPOINT .. UPDATER_PUBKEY ..
#                       IDENTIFIER .. INSTALLER_KIND .. [TLS_CA_FILE ..] [TEST_INSTRUMENTATION]
#                       [STARTUP_TRACE])
# TEST_INSTRUMENTATION (test variants only): page console output on standard output and a log
# of the main loop's responsiveness. STARTUP_TRACE (benchmark variants): the start-up's steps
# with their times on standard error.
function(orlune_build_settings target)
    cmake_parse_arguments(ARG "TEST_INSTRUMENTATION;STARTUP_TRACE" "WEB_APP_URL;STAGING_URL;UPDATE_ENDPOINT;UPDATER_PUBKEY;IDENTIFIER;INSTALLER_KIND;TLS_CA_FILE" "" ${ARGN})
    foreach(value IN ITEMS WEB_APP_URL STAGING_URL UPDATE_ENDPOINT UPDATER_PUBKEY IDENTIFIER
                           INSTALLER_KIND TLS_CA_FILE)
        if(ARG_${value} MATCHES "[\"\\\\]")
            message(FATAL_ERROR "${target}: ${value} may not contain quotes or backslashes")
        endif()
    endforeach()
    if(ARG_TEST_INSTRUMENTATION)
        set(ARG_TEST_INSTRUMENTATION_VALUE true)
    else()
        set(ARG_TEST_INSTRUMENTATION_VALUE false)
    endif()
    if(ARG_STARTUP_TRACE)
        set(ARG_STARTUP_TRACE_VALUE true)
    else()
        set(ARG_STARTUP_TRACE_VALUE false)
    endif()
    set(source "${CMAKE_BINARY_DIR}/generated/${target}/build_settings.cpp")
    configure_file("${PROJECT_SOURCE_DIR}/config/build_settings.cpp.in" "${source}" @ONLY)
    add_library(${target} OBJECT "${source}")
    target_link_libraries(${target} PRIVATE orlune_config)
endfunction()
