# DLLs the module tests load, all built from one source and told apart by their names: the
# loading program's hook registers each with its own initialisation and termination functions.
#   Alpha, Beta  record their initialisation and termination
#   Throws       initialisation throws
#   Widget       initialisation registers a factory class, termination unregisters it
#   Meddler      start-up code changes the loading thread's state
#   Find         registers nothing; copied into other folders by the path-resolution tests
foreach(fixture Alpha Beta Throws Widget Meddler Find)
    set(target KestrelModule${fixture})
    add_library(${target} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/modules/fixtures/ModuleLibrary.cpp)
    set_target_properties(${target} PROPERTIES PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    kestrel_warnings(${target})
    if(TARGET modules_tests)
        add_dependencies(modules_tests ${target})
    endif()
endforeach()
