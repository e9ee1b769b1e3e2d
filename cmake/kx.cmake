# Build conventions of the source tree.
#
#   src/<folder>/*.cpp          one static library kx_<folder> (sparse/solver -> kx_sparse_solver)
#   src/<folder>/detail/*.cpp   private code of the same library
#   src/<folder>/detail/*.hpp   private headers, namespace kx::<module>::detail, included only
#                               inside the folder (and by its own tests and benchmarks), never
#                               by a public header; every other header of the folder is public
#                               and must compile on its own
#   tests/<folder>/*.cpp        one test executable test_<folder>, linked with kx_<folder>
#                               (its dependencies come through the library's own link list)
#   tests/<folder>/fixtures/    helpers of those tests, in namespace kx::test (or one of its
#                               sub-namespaces); tests/common holds the helpers of every folder
#   bench/<folder>/bench_*.cpp  one benchmark executable each, linked with kx_<folder>
#
# The whole of src/ is one include root; the DEPS lists of kx_library are the layering, and
# the test "layering" (cmake/check_layering.py) holds every quoted #include of src/, tests/
# and bench/ to them and keeps detail/ headers inside their folder.

# The installed headers lie in a folder of the package's own under the include folder, so
# that the folder names of src/ (util/, dense/, app/, ...) meet no other package's under a
# shared prefix; a consumer still names them from the include root ("util/stop.hpp").
set(KX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/korvane)

# kx_library(name folder DEPS ...): a static library of every .cpp of folder and of its
# detail/ subfolder (an interface library while the folder has no sources yet), with the
# usage requirements a consumer needs: the include root src/ (KX_INSTALL_INCLUDEDIR,
# include/korvane, once installed), C++20, and DEPS as its link interface, so that linking
# one library brings every library and system library beneath it.  The folder's public
# headers (its *.hpp, not detail/) are the library's header set, which the installation
# copies under include/korvane/<folder>/.  The target is also korvane::<name>, the name it
# has in the installed package (EXPORT_NAME), and joins the list KX_LIBRARIES (global
# property) that the installation exports.
function(kx_library name folder)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/${folder})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/detail/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  file(GLOB hdrs CONFIGURE_DEPENDS ${dir}/*.hpp)
  if(srcs)
    add_library(kx_${name} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(kx_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_sources(kx_${name} ${scope} FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES ${hdrs})
  target_include_directories(kx_${name} ${scope} $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                                                 $<INSTALL_INTERFACE:${KX_INSTALL_INCLUDEDIR}>)
  target_compile_features(kx_${name} ${scope} cxx_std_20)
  target_link_libraries(kx_${name} ${scope} ${A_DEPS} OpenMP::OpenMP_CXX)
  set_target_properties(kx_${name} PROPERTIES EXPORT_NAME ${name})
  add_library(korvane::${name} ALIAS kx_${name})
  set_property(GLOBAL APPEND PROPERTY KX_LIBRARIES kx_${name})
endfunction()

# kx_tests(name folder [LIBS ...]): one test executable per test folder, linked with the
# folder's own library kx_<name> (plus LIBS where a test needs more).
function(kx_tests name folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE kx_${name} ${A_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE KX_TEST_DATA="${PROJECT_SOURCE_DIR}/${folder}/data"
                             KX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/testrun PROPERTIES TIMEOUT 600)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/testrun)
endfunction()

# kx_header_check(LIBS ...): an object library (not part of the default build) with one
# translation unit per public header of src/ (everything but detail/ and main_*), and a
# test "public_headers_compile_alone" that builds it.
function(kx_header_check)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*.hpp)
  list(FILTER hdrs EXCLUDE REGEX "(^|/)detail/")
  set(units)
  foreach(h ${hdrs})
    string(REGEX REPLACE "[/.]" "_" stem ${h})
    set(unit ${PROJECT_BINARY_DIR}/header_check/${stem}.cpp)
    set(text "#include \"${h}\"\n#include \"${h}\"\n")
    if(EXISTS ${unit})
      file(READ ${unit} old)
    else()
      set(old "")
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${unit} "${text}")
    endif()
    list(APPEND units ${unit})
  endforeach()
  if(NOT units)
    return()
  endif()
  add_library(kx_header_check OBJECT EXCLUDE_FROM_ALL ${units})
  target_link_libraries(kx_header_check PRIVATE ${A_LIBS})
  add_test(NAME public_headers_compile_alone
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target kx_header_check -j 2)
  set_tests_properties(public_headers_compile_alone PROPERTIES TIMEOUT 1800 LABELS slow)
endfunction()

# kx_layering_check(): tests "layering" (every quoted #include of src/, tests/ and bench/
# names a folder the including folder links, per the kx_library declarations above,
# detail/ headers stay inside their folder, and the file table of each folder's README
# names exactly the folder's files) and "layering_self_test" (the check reports a small
# tree's known violations).  See cmake/check_layering.py.
function(kx_layering_check)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_layering.py)
  add_test(NAME layering COMMAND Python3::Interpreter ${script} ${PROJECT_SOURCE_DIR})
  add_test(NAME layering_self_test COMMAND Python3::Interpreter ${script} --self-test)
endfunction()

# kx_executables(var): every executable target of this project that the default build
# makes (not EXCLUDE_FROM_ALL), in this folder and every folder added below it.
function(kx_executables var)
  set(found)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
      if(type STREQUAL "EXECUTABLE" AND NOT excluded)
        list(APPEND found ${t})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# kx_run_path_checks(): called once every executable is declared.
#   blas_run_path             the dynamic loader (ldd) resolves the libopenblas.so.0 of the
#                             programs and the example, and of every other executable that
#                             loads one, to KX_OPENBLAS itself (the same file after symbolic
#                             links; see openblas.cmake), and no executable of
#                             kx_executables has an empty or relative element on its run
#                             path (run_path.cmake).
#   working_folder_libraries  kalderix and zetqon started in folders that hold look-alikes
#                             of the shared libraries they need do not load them
#                             (check_working_folder.cmake).
function(kx_run_path_checks)
  kx_executables(executables)
  set(files)
  set(others)
  foreach(t ${executables})
    if(t MATCHES "^(kalderix|zetqon|example_genomic_setup)$")
      list(APPEND files $<TARGET_FILE:${t}>)
    else()
      list(APPEND others $<TARGET_FILE:${t}>)
    endif()
  endforeach()
  string(REPLACE ";" "|" files "${files}")
  string(REPLACE ";" "|" others "${others}")
  add_test(NAME blas_run_path
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=${KX_OPENBLAS} "-DFILES=${files}" "-DOTHERS=${others}"
                   -DREADELF=${CMAKE_READELF} -P ${PROJECT_SOURCE_DIR}/cmake/check_blas_run_path.cmake)
  set(programs)
  foreach(t kalderix zetqon)
    if(TARGET ${t})
      list(APPEND programs $<TARGET_FILE:${t}>)
    endif()
  endforeach()
  if(programs)
    string(REPLACE ";" "|" programs "${programs}")
    add_test(NAME working_folder_libraries
             COMMAND ${CMAKE_COMMAND} -DCC=${CMAKE_C_COMPILER} -DREADELF=${CMAKE_READELF} "-DPROGRAMS=${programs}"
                     -DWORK=${PROJECT_BINARY_DIR}/testrun/working-folder
                     -P ${PROJECT_SOURCE_DIR}/cmake/check_working_folder.cmake)
  endif()
endfunction()
