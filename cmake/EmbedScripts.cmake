# SPDX-License-Identifier: MIT
# cmake -DOUTPUT=<file.cpp> -DINPUTS="name=path;..." -P EmbedScripts.cmake
# Writes one C++ source defining `orlune::shell::scripts::<name>` as the exact text of each file.
set(body "// Generated from shell/scripts/*.js by cmake/EmbedScripts.cmake. Do not edit.\n")
string(APPEND body "#include \"shell/scripts.h\"\n\nnamespace orlune::shell::scripts {\n\n")
foreach(pair IN LISTS INPUTS)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    file(READ "${path}" text)
    string(FIND "${text}" ")orlune_js\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${path} contains the raw-string delimiter")
    endif()
    string(APPEND body "const std::string_view ${name} = R\"orlune_js(${text})orlune_js\";\n\n")
endforeach()
string(APPEND body "} // namespace orlune::shell::scripts\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
