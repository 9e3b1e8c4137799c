# Test programs run under wine64 in a Wine prefix of the build's own (created on first use).
# A CTest fixture starts a persistent wineserver before the first test program and stops it
# after the last one, which makes each program start in a fraction of a second.

set(KESTREL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/sh;${PROJECT_SOURCE_DIR}/tools/wine-run;${KESTREL_WINE_PREFIX})

# The x86 build's tests run under CPU emulation (tools/test-x86) in a 64-bit prefix, as WOW64
# processes: the scripts that check where the utility wrote are told so.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KESTREL_TEST_WOW64 1)
else()
    set(KESTREL_TEST_WOW64 0)
endif()

add_test(NAME wine.start COMMAND /bin/sh ${PROJECT_SOURCE_DIR}/tools/wine-prefix ${KESTREL_WINE_PREFIX} start)
add_test(NAME wine.stop COMMAND /bin/sh ${PROJECT_SOURCE_DIR}/tools/wine-prefix ${KESTREL_WINE_PREFIX} stop)
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

# Compile options of every project target: warnings are errors.
function(kestrel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# kestrel_test_program(<name> <source>...): one GoogleTest program of a subsystem, run by CTest.
function(kestrel_test_program name)
    add_executable(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/tests/support/TestSupport.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    kestrel_warnings(${name})
    target_link_libraries(${name} PRIVATE kestrel GTest::gtest GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
        ENVIRONMENT "KESTREL_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
