# The library's folders depend one way: exports -> imService (the engine) ->
# notify and codec -> platform. Fails naming every include that points the
# other way. Run as: cmake -DROOT=<source dir> -P checkLayers.cmake
set(json ${ROOT}/im/json)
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
                    file(RELATIVE_PATH shown ${ROOT} ${source})
                    string(APPEND violations "\n  ${shown}: ${line}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()
if(violations)
    message(FATAL_ERROR "includes against the layer order:${violations}")
endif()
