# Resource DLLs the resource tests copy into temporary folders under the names a scenario needs,
# built beside the test program from one source and one resource script; each fixture folder's
# Messages.h lists the DLL's messages:
#   A0, A1      prefix A for languages 0 and 1
#   B0, B2      prefix B for languages 0 and 2 (B2 does not name its language)
#   Neutral     a language-neutral module
#   Broken      A0's messages, but its start-up fails, so it cannot be loaded
#   Lookalike   A0's messages with the description "Resource library"
#   UpperCase   A0's messages with the description "RESOURCE dll"
#   Bilingual   a string table in English and in German
foreach(fixture A0 A1 B0 B2 Neutral Broken Lookalike UpperCase Bilingual)
    set(target KestrelRes${fixture})
    add_library(${target} SHARED
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/fixtures/ResourceLibrary.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/fixtures/ResourceLibrary.rc)
    target_include_directories(${target} PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/fixtures/${fixture})
    set_target_properties(${target} PROPERTIES PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    kestrel_warnings(${target})
    if(TARGET resources_tests)
        add_dependencies(resources_tests ${target})
    endif()
endforeach()

# The test program's own resources: a resource of the named type "RT_BINARY" and strings.
if(TARGET resources_tests)
    target_sources(resources_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/resources/ResourcesTest.rc)
endif()
