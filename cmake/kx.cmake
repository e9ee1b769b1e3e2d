# kx_library(name folder DEPS ...): a static library of every .cpp directly in folder
# (an interface library while the folder has no sources yet).
function(kx_library name folder)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  if(srcs)
    add_library(kx_${name} STATIC ${srcs})
    target_include_directories(kx_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kx_${name} PUBLIC ${A_DEPS} OpenMP::OpenMP_CXX)
  else()
    add_library(kx_${name} INTERFACE)
    target_include_directories(kx_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kx_${name} INTERFACE ${A_DEPS} OpenMP::OpenMP_CXX)
  endif()
endfunction()

# kx_tests(name folder): one test executable per test folder, linked with every library.
function(kx_tests name folder)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE kx_app kx_hinverse kx_qc kx_genomic kx_sparse kx_storage
                        kx_stats kx_pedigree kx_params kx_dense kx_util GTest::gtest GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE KX_TEST_DATA="${CMAKE_SOURCE_DIR}/${folder}/data"
                             KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testrun PROPERTIES TIMEOUT 600)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testrun)
endfunction()
