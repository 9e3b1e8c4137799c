# Installation of the framework as the CMake package "Kestrel", included by the framework's
# CMakeLists.txt once the target kestrel exists. `cmake --install <build folder> --prefix <dir>`
# writes:
#
#   include/Kestrel/*.h                          the public headers (Kestrel.h includes them all)
#   lib/libkestrel.a                             the static library of the build's architecture
#   lib/cmake/Kestrel/KestrelConfig.cmake        for find_package(Kestrel CONFIG)
#   lib/cmake/Kestrel/KestrelConfigVersion.cmake the version, and the architecture it was built for
#   lib/cmake/Kestrel/KestrelTargets*.cmake      the imported target Kestrel::kestrel
#
# Kestrel::kestrel carries what a program needs: the include folder, UNICODE and _UNICODE,
# C++17, the Windows libraries the framework calls and the hardening options (stack protection,
# _FORTIFY_SOURCE, with GCC's libssp at link time). The headers go into a folder of their own,
# since names like File.h and List.h would collide in a shared include folder.
include(CMakePackageConfigHelpers)

set(kestrel_package_dir lib/cmake/Kestrel)

install(TARGETS kestrel EXPORT KestrelTargets ARCHIVE DESTINATION lib)
install(FILES ${KESTREL_HEADERS} DESTINATION include/Kestrel)
install(EXPORT KestrelTargets NAMESPACE Kestrel:: DESTINATION ${kestrel_package_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KestrelConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/KestrelConfig.cmake
    INSTALL_DESTINATION ${kestrel_package_dir})
# Same major version, and the pointer size of the consumer's build (an x86 package is not
# offered to an x64 build).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KestrelConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KestrelConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/KestrelConfigVersion.cmake
    DESTINATION ${kestrel_package_dir})
