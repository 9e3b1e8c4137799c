# DLLs the system tests load and read version resources from, built beside the test program:
# one with a single 0x0409/0x04B0 translation, one listing two translations, one without any
# version block.
foreach(fixture Versioned TwoTranslations Plain)
    set(target KestrelFixture${fixture})
    set(sources ${CMAKE_CURRENT_SOURCE_DIR}/system/fixtures/FixtureLibrary.cpp)
    if(NOT fixture STREQUAL "Plain")
        list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/system/fixtures/${fixture}.rc)
    endif()
    add_library(${target} SHARED ${sources})
    set_target_properties(${target} PROPERTIES PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    kestrel_warnings(${target})
    if(TARGET system_tests)
        add_dependencies(system_tests ${target})
    endif()
endforeach()
