# Builds the example product installer with wixl, in CMake's script mode:
#
#   cmake -D ARCH=x64|x86 -D VERSION=<major.minor.patch> -D APP_DIR=<folder> -D ARCHIVE_DIR=<folder>
#         -D EXAMPLE_DIR=<folder> -D OUTPUT=<package.msi> [-D WIXL=<wixl>] [-D MSIBUILD=<msibuild>]
#         -P packaging/BuildPackage.cmake
#
# APP_DIR holds VmAooConfig.exe and KstEventSrc.dll, ARCHIVE_DIR OpenOffice4.exe, EXAMPLE_DIR the
# template and the module list. The build's example_installer target runs it on the build's own
# files; tools/release runs it on the release's (signed) files, so that the package carries
# exactly the files released beside it.
foreach(name ARCH VERSION APP_DIR ARCHIVE_DIR EXAMPLE_DIR OUTPUT)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "BuildPackage.cmake: ${name} is not set")
    endif()
endforeach()
if(NOT DEFINED WIXL)
    set(WIXL wixl)
endif()
if(NOT DEFINED MSIBUILD)
    set(MSIBUILD msibuild)
endif()

# wixl takes file sources relative to its working folder only: every folder is given relative
# to the package's folder, where wixl runs.
get_filename_component(output ${OUTPUT} ABSOLUTE)
get_filename_component(work_dir ${output} DIRECTORY)
foreach(name APP_DIR ARCHIVE_DIR EXAMPLE_DIR)
    get_filename_component(absolute ${${name}} ABSOLUTE)
    file(RELATIVE_PATH ${name}_relative ${work_dir} ${absolute})
    if(${name}_relative STREQUAL "")
        set(${name}_relative .)
    endif()
endforeach()

execute_process(
    COMMAND ${WIXL} -a ${ARCH} -D Arch=${ARCH} -D ProductVersion=${VERSION}
        -D AppDir=${APP_DIR_relative} -D ArchiveDir=${ARCHIVE_DIR_relative}
        -D ExampleDir=${EXAMPLE_DIR_relative}
        -o ${output} ${CMAKE_CURRENT_LIST_DIR}/VmAooProduct.wxs
    WORKING_DIRECTORY ${work_dir}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${output})
    message(FATAL_ERROR "wixl failed (${status})")
endif()
# wixl writes a rollback action as an immediate one: 3410 is an exe from an installed file,
# rollback, no impersonation, exit code ignored.
execute_process(
    COMMAND ${MSIBUILD} ${output}
        -q "UPDATE CustomAction SET Type=3410 WHERE Action='RollBackOpenOffice'"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${output})
    message(FATAL_ERROR "msibuild failed (${status})")
endif()
