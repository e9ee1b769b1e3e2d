# BLAS and LAPACK: the OpenMP build of OpenBLAS, linked by its own path.
#
# The library needs the OpenMP build.  A BLAS call made where the library allows one thread
# (the fixed-block helpers of dense/ and the genomic products) then runs on that thread, and
# every product gives the same bits on any thread count.  The pthread build splits such a
# call over a pool of its own, and the results change with the thread count.
#
# Debian installs each build of OpenBLAS in a folder of its own (openblas-openmp,
# openblas-pthread, ...) and points libopenblas.so, libopenblas.so.0, libblas.so.3 and
# liblapack.so.3 of the library folder at one of them by its alternatives; with the pthread
# build installed as well, the alternatives choose the pthread build.  So the library is
# taken from the openblas-openmp folder, never through the alternatives, and that folder is
# on the run path of every executable, so that the soname libopenblas.so.0 finds the OpenMP
# build at run time as well.
#
#   KX_OPENBLAS        the library linked (give another with -DKX_OPENBLAS=/path/libopenblas.so)
#   KX_OPENBLAS_DIR    its folder, on the run path of every executable
#   korvane::openblas  the imported target of it, which kx_util links
#   KX_OPENBLAS_ERROR  empty when the library was found and is the OpenMP build, else the
#                      reason (the source tree stops on it, the package configuration
#                      reports the package as not found)
#
# The source tree and the installed package configuration (lib/cmake/korvane, where this
# file is installed beside the configuration) both find the library here, so a consumer of
# the package links the same build.  The probe is C++, the one language every consumer of
# the library has enabled.  The tests LapackSmoke.LinkedBlasIsTheOpenMPBuild (the library a
# test executable loads) and blas_run_path (the library the programs load,
# kx_blas_run_path_check in kx.cmake) check the same after the build.

find_library(KX_OPENBLAS NAMES openblas
             PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-openmp /usr/lib64/openblas-openmp
                   /usr/lib/openblas-openmp
             NO_DEFAULT_PATH
             DOC "The OpenMP build of OpenBLAS")
set(kx_openblas_install "install the OpenMP build of OpenBLAS (Debian: apt-get install libopenblas-openmp-dev), \
or name it with -DKX_OPENBLAS=/path/libopenblas.so")
set(KX_OPENBLAS_ERROR "")
if(NOT KX_OPENBLAS)
  set(KX_OPENBLAS_ERROR "The OpenMP build of OpenBLAS (folder openblas-openmp) was not found: ${kx_openblas_install}.")
  return()
endif()
get_filename_component(KX_OPENBLAS_DIR "${KX_OPENBLAS}" DIRECTORY)

# The library asked for its threading: openblas_get_parallel() is 0 sequential, 1 pthreads,
# 2 OpenMP.  The probe runs with the folder on its run path, as the executables do.
if(NOT KX_OPENBLAS_CHECKED STREQUAL KX_OPENBLAS)
  set(kx_probe ${CMAKE_BINARY_DIR}/CMakeFiles/kx_openblas_probe.cpp)
  file(WRITE ${kx_probe} "extern \"C\" int openblas_get_parallel(void);\n"
                         "int main() { return openblas_get_parallel() == 2 ? 0 : 1; }\n")
  try_run(kx_run kx_compiled ${CMAKE_BINARY_DIR}/CMakeFiles/kx_openblas_probe ${kx_probe}
          LINK_LIBRARIES ${KX_OPENBLAS}
          LINK_OPTIONS "-Wl,-rpath,${KX_OPENBLAS_DIR}"
          COMPILE_OUTPUT_VARIABLE kx_probe_log)
  if(NOT kx_compiled)
    set(KX_OPENBLAS_ERROR "${KX_OPENBLAS} cannot be linked:\n${kx_probe_log}\n${kx_openblas_install}.")
    return()
  endif()
  if(NOT kx_run EQUAL 0)
    set(KX_OPENBLAS_ERROR "${KX_OPENBLAS} is not the OpenMP build of OpenBLAS: ${kx_openblas_install}.")
    return()
  endif()
  set(KX_OPENBLAS_CHECKED "${KX_OPENBLAS}" CACHE INTERNAL "The library whose threading was checked")
endif()
if(NOT TARGET korvane::openblas)
  add_library(korvane::openblas UNKNOWN IMPORTED)
  set_target_properties(korvane::openblas PROPERTIES IMPORTED_LOCATION "${KX_OPENBLAS}")
endif()
