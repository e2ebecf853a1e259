# SPDX-License-Identifier: MIT
# orlune_delayed_<dll> for winhttp and iphlpapi: link this target instead of the system DLL's
# import library, and the imports from it are resolved at their first call instead of by the
# loader before main.
#
# Windows resolves an executable's imports before main runs, searching the program's own folder
# first for every DLL that is not a "known DLL" of the system (winhttp.dll and iphlpapi.dll are
# not): a DLL of that name planted beside orlune.exe (in Downloads, say) would run inside it.
# main's first statement limits every later load by name to System32
# (SetDefaultDllDirectories), so a DLL whose imports wait for their first call comes from there.
# Microsoft's linker can instead write a dependent-load flag into the image (/DEPENDENTLOADFLAG);
# GNU ld has no such option and writes no load-configuration directory, and Wine ignores that
# flag, while delayed imports behave the same on Windows and under Wine.
#
# The delay-import library is made by dlltool from the names the toolchain's import library
# exports, so the program links against the same functions as before.
find_program(ORLUNE_DLLTOOL NAMES ${ORLUNE_MINGW_PREFIX}-dlltool REQUIRED)
set(_orlune_delay_folder "${CMAKE_BINARY_DIR}/delayload")
foreach(dll IN ITEMS winhttp iphlpapi) # the program's imports that are not known DLLs
    set(archive "${_orlune_delay_folder}/lib${dll}_delay.a")
    find_file(ORLUNE_IMPORT_${dll} lib${dll}.a REQUIRED
              PATHS /usr/${ORLUNE_MINGW_PREFIX}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    add_custom_command(OUTPUT "${archive}"
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMPORT=${ORLUNE_IMPORT_${dll}}
                -DDLL=${dll}.dll -DDEF=${_orlune_delay_folder}/${dll}.def
                -P "${PROJECT_SOURCE_DIR}/cmake/import_def.cmake"
        COMMAND ${ORLUNE_DLLTOOL} -d "${_orlune_delay_folder}/${dll}.def" -y "${archive}"
                -D ${dll}.dll
        DEPENDS "${ORLUNE_IMPORT_${dll}}" "${PROJECT_SOURCE_DIR}/cmake/import_def.cmake"
        COMMENT "Delay-import library for ${dll}.dll"
        VERBATIM)
    add_custom_target(orlune_delay_archive_${dll} DEPENDS "${archive}")
    add_library(orlune_delayed_${dll} INTERFACE)
    add_dependencies(orlune_delayed_${dll} orlune_delay_archive_${dll})
    target_link_libraries(orlune_delayed_${dll} INTERFACE "${archive}")
endforeach()
