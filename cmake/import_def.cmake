# SPDX-License-Identifier: MIT
# cmake -DNM=nm -DIMPORT=libX.a -DDLL=X.dll -DDEF=X.def -P import_def.cmake: a module-definition
# file that names every function the import library IMPORT exports from DLL.
execute_process(COMMAND "${NM}" -g --defined-only "${IMPORT}" OUTPUT_VARIABLE symbols
                ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
set(names "")
foreach(line IN LISTS imports)
    string(REGEX REPLACE ".*__imp_" "" name "${line}")
    list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT names)
    message(FATAL_ERROR "${IMPORT} exports nothing from ${DLL}")
endif()
list(JOIN names "\n    " body)
file(WRITE "${DEF}" "LIBRARY ${DLL}\nEXPORTS\n    ${body}\n")
