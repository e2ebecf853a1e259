# SPDX-License-Identifier: MIT
# Layering by include path. Each layer's headers are reachable only through a folder of the
# build tree that holds one link to that layer, and only targets that link the layer get that
# folder. So `src/` sees `shell/` because it links it, and `base/` cannot see GTK or anything
# above it: the include simply does not resolve.

# orlune_layer_includes(<target> <layer-dir>): expose <layer-dir> (relative to the source root,
# for example "services/log") to <target> and to everything that links it, as
# #include "<layer-dir>/header.h".
function(orlune_layer_includes target layer)
    string(REPLACE "/" "_" slot "${layer}")
    set(root "${CMAKE_BINARY_DIR}/include/${slot}")
    get_filename_component(parent "${root}/${layer}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(NOT EXISTS "${root}/${layer}")
        file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${layer}" "${root}/${layer}" SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC "${root}")
endfunction()

# orlune_library(<target> <layer-dir> SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
function(orlune_library target layer)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    orlune_layer_includes(${target} ${layer})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE orlune_warnings ${ARG_PRIVATE_LIBS})
endfunction()
