# Installation and the package korvane.
#
#   bin/                     kalderix, zetqon
#   lib/                     the static libraries libkx_<name>.a
#   include/korvane/<folder>/  the public headers of every library (not detail/), laid out
#                            as under src/, so that "util/io.hpp" names the same header;
#                            include/korvane is the targets' include folder, and nothing
#                            else of the package lies in include/
#   lib/cmake/korvane/       korvaneConfig.cmake, korvaneConfigVersion.cmake, the exported
#                            targets korvane::<name>, and the finders of OpenBLAS and METIS
#                            the configuration uses (openblas.cmake, metis.cmake)
#
# A consumer's whole set-up is find_package(korvane 1.0 CONFIG REQUIRED) and
# target_link_libraries(app PRIVATE korvane::<name>): each target carries its include
# folder, C++20 and its link interface down to the system libraries, which the
# configuration finds again (OpenMP, zlib, threads, the OpenMP build of OpenBLAS, METIS
# when the package was built with it).  The test package_installed builds such a consumer.

include(CMakePackageConfigHelpers)
set(KX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvane)

get_property(kx_libraries GLOBAL PROPERTY KX_LIBRARIES)
install(TARGETS ${kx_libraries} EXPORT korvaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${KX_INSTALL_INCLUDEDIR})
foreach(t kalderix zetqon)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(EXPORT korvaneTargets NAMESPACE korvane:: DESTINATION ${KX_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvaneConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/korvaneConfig.cmake
                              INSTALL_DESTINATION ${KX_PACKAGE_DIR})
# A library keeps its interface within one major version: a request for 1, 1.0 or any
# version up to this one with the same major number finds it, a request for a later
# version or another major number does not.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/korvaneConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/korvaneConfig.cmake ${PROJECT_BINARY_DIR}/package/korvaneConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/openblas.cmake ${PROJECT_SOURCE_DIR}/cmake/metis.cmake
        DESTINATION ${KX_PACKAGE_DIR})
