# The library's folders depend one way: exports -> imService (the engine) ->
# notify and codec -> platform; and no include cycle joins two of its
# components. Fails naming every include that points against the folder
# order, and one cycle of components when there is one.
# Run as: cmake -DROOT=<source dir> -P checkLayers.cmake
# (-DJSON=<dir> checks another tree laid out like im/json.)
#
# A component is a header with the source of the same name (X.h, X.cpp). A
# source without a header of its own belongs to the component of the class
# whose members it defines: the command handlers, members of qalImCmd, belong
# to qalImCmd. Component A depends on B when a file of A includes B's header.
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED JSON)
    set(JSON ${ROOT}/im/json)
endif()
set(json ${JSON})

# Folder, then the folders it must not include from.
set(rules
    "imService:exports"
    "notify:exports,imService"
    "codec:exports,imService,notify"
    "platform:exports,imService,notify,codec")
set(violations "")
foreach(rule IN LISTS rules)
    string(REPLACE ":" ";" parts "${rule}")
    list(GET parts 0 folder)
    list(GET parts 1 forbidden)
    string(REPLACE "," ";" forbidden "${forbidden}")
    file(GLOB_RECURSE sources ${json}/${folder}/*.cpp ${json}/${folder}/*.h)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} includes REGEX "^#include \"")
        foreach(line IN LISTS includes)
            foreach(upper IN LISTS forbidden)
                if(line MATCHES "^#include \"${upper}/")
                    file(RELATIVE_PATH shown ${json} ${source})
                    string(APPEND violations "\n  ${shown}: ${line}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()
if(violations)
    message(FATAL_ERROR "includes against the layer order:${violations}")
endif()

# --- include cycles -----------------------------------------------------------

# The component of one file ("folder/Name"), in out.
function(component_of file out)
    file(RELATIVE_PATH relative ${json} ${file})
    string(REGEX REPLACE "\\.(h|cpp)$" "" name "${relative}")
    if(file MATCHES "\\.cpp$" AND NOT EXISTS ${json}/${name}.h)
        file(STRINGS ${file} definitions REGEX "^[A-Za-z].*[ *&][A-Za-z_][A-Za-z0-9_]*::~?[A-Za-z_]")
        foreach(line IN LISTS definitions)
            if(line MATCHES "[ *&]([A-Za-z_][A-Za-z0-9_]*)::~?[A-Za-z_][A-Za-z0-9_]*\\(")
                file(GLOB owners ${json}/*/${CMAKE_MATCH_1}.h)
                if(owners)
                    list(GET owners 0 owner)
                    file(RELATIVE_PATH relative ${json} ${owner})
                    string(REGEX REPLACE "\\.h$" "" name "${relative}")
                    break()
                endif()
            endif()
        endforeach()
    endif()
    set(${out} ${name} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files ${json}/*/*.h ${json}/*/*.cpp)
set(components "")
foreach(file IN LISTS files)
    component_of(${file} from)
    list(APPEND components ${from})
    string(MAKE_C_IDENTIFIER "${from}" key)
    file(STRINGS ${file} includes REGEX "^#include \"[A-Za-z]+/[A-Za-z0-9_]+\\.h\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([A-Za-z]+/[A-Za-z0-9_]+)\\.h\".*" "\\1" to "${line}")
        if(EXISTS ${json}/${to}.h AND NOT to STREQUAL from)
            list(APPEND deps_${key} ${to})
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES components)

# Components that depend on nothing left are taken away until none is: what
# remains lies on a cycle or depends on one.
set(left ${components})
set(changed TRUE)
while(changed)
    set(changed FALSE)
    set(kept "")
    foreach(component IN LISTS left)
        string(MAKE_C_IDENTIFIER "${component}" key)
        set(waits FALSE)
        foreach(to IN LISTS deps_${key})
            if(to IN_LIST left)
                set(waits TRUE)
                break()
            endif()
        endforeach()
        if(waits)
            list(APPEND kept ${component})
        else()
            set(changed TRUE)
        endif()
    endforeach()
    set(left ${kept})
endwhile()

if(left)
    # Walk from a remaining component along remaining ones until one repeats.
    list(GET left 0 at)
    set(path "")
    while(NOT at IN_LIST path)
        list(APPEND path ${at})
        string(MAKE_C_IDENTIFIER "${at}" key)
        foreach(to IN LISTS deps_${key})
            if(to IN_LIST left)
                set(at ${to})
                break()
            endif()
        endforeach()
    endwhile()
    list(FIND path ${at} start)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle ${at})
    list(JOIN cycle " -> " shown)
    message(FATAL_ERROR "include cycle in im/json:\n  ${shown}")
endif()
