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
#   KX_OPENBLAS       the library linked (give another with -DKX_OPENBLAS=/path/libopenblas.so)
#   KX_OPENBLAS_DIR   its folder, on the run path of every executable
#
# Configuring stops when the library is missing or is not an OpenMP build.  The tests
# LapackSmoke.LinkedBlasIsTheOpenMPBuild (the library a test executable loads) and
# blas_run_path (the library the programs load, kx_blas_run_path_check) check the same
# after the build.

find_library(KX_OPENBLAS NAMES openblas
             PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-openmp /usr/lib64/openblas-openmp
                   /usr/lib/openblas-openmp
             NO_DEFAULT_PATH
             DOC "The OpenMP build of OpenBLAS")
set(kx_openblas_install "install the OpenMP build of OpenBLAS (Debian: apt-get install libopenblas-openmp-dev), \
or name it with -DKX_OPENBLAS=/path/libopenblas.so")
if(NOT KX_OPENBLAS)
  message(FATAL_ERROR "The OpenMP build of OpenBLAS (folder openblas-openmp) was not found: ${kx_openblas_install}.")
endif()
get_filename_component(KX_OPENBLAS_DIR "${KX_OPENBLAS}" DIRECTORY)

# The library asked for its threading: openblas_get_parallel() is 0 sequential, 1 pthreads,
# 2 OpenMP.  The probe runs with the folder on its run path, as the executables do.
if(NOT KX_OPENBLAS_CHECKED STREQUAL KX_OPENBLAS)
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/kx_openblas_probe.c)
  file(WRITE ${probe} "int openblas_get_parallel(void);\nint main(void) { return openblas_get_parallel() == 2 ? 0 : 1; }\n")
  try_run(kx_run kx_compiled ${CMAKE_BINARY_DIR}/CMakeFiles/kx_openblas_probe ${probe}
          LINK_LIBRARIES ${KX_OPENBLAS}
          LINK_OPTIONS "-Wl,-rpath,${KX_OPENBLAS_DIR}"
          COMPILE_OUTPUT_VARIABLE probe_log)
  if(NOT kx_compiled)
    message(FATAL_ERROR "${KX_OPENBLAS} cannot be linked:\n${probe_log}\n${kx_openblas_install}.")
  endif()
  if(NOT kx_run EQUAL 0)
    message(FATAL_ERROR "${KX_OPENBLAS} is not the OpenMP build of OpenBLAS: ${kx_openblas_install}.")
  endif()
  set(KX_OPENBLAS_CHECKED "${KX_OPENBLAS}" CACHE INTERNAL "The library whose threading was checked")
endif()
message(STATUS "BLAS and LAPACK: ${KX_OPENBLAS} (OpenMP build)")

# The folder goes first on the run path of everything built here (CMake adds the folders of
# the other libraries linked by path after it).
list(PREPEND CMAKE_BUILD_RPATH ${KX_OPENBLAS_DIR})

# kx_blas_run_path_check(target...): the test "blas_run_path", which asks the dynamic loader
# (ldd) which file each target's libopenblas.so.0 resolves to, and fails unless it is
# KX_OPENBLAS itself (the same file after symbolic links).
function(kx_blas_run_path_check)
  set(files)
  foreach(t ${ARGN})
    if(TARGET ${t})
      list(APPEND files $<TARGET_FILE:${t}>)
    endif()
  endforeach()
  string(REPLACE ";" "|" files "${files}")
  add_test(NAME blas_run_path
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=${KX_OPENBLAS} "-DFILES=${files}"
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_blas_run_path.cmake)
endfunction()
