# Test "working_folder_libraries": a program started in a folder that holds shared libraries
# named as its own does not load them, since its run path names no working folder
# (run_path.cmake).
#   cmake -DCC=cc -DWORK=dir -DPROGRAMS=a|b [-DREADELF=readelf] -P check_working_folder.cmake
#
# A look-alike is a shared object with the soname of a library whose constructor writes the
# line of MARKER to standard error and ends the process with status 97; each is built in a
# folder of its own under WORK.  For each name of LIBRARIES that a program needs (its
# DT_NEEDED entries), the program runs "--version" in the folder of that look-alike and must
# end with status 0 and write what it writes in an empty folder, byte for byte, and no marker.
#
# Controls, that the fixture catches a loader that searches the folder:
#   - each such run again with LD_LIBRARY_PATH naming the folder must not end as usual (the
#     look-alike's constructor ends it with 97, or the loader stops on a symbol it lacks);
#   - probes linked with the look-alike of libz.so.1 and started in its folder, one for each
#     run path of PROBES: the two with an empty or a relative element must print the marker
#     and kx_run_path_faults must report them; the two others must do neither.
cmake_minimum_required(VERSION 3.23)
include(${CMAKE_CURRENT_LIST_DIR}/run_path.cmake)
set(LIBRARIES libz.so.1 libmetis.so.5 libgomp.so.1 libstdc++.so.6)
set(MARKER "look-alike library loaded from the working folder")
# run path | faulty (the look-alike is loaded and the run path is reported)
set(PROBES "/nonexistent-kx:|1" ".|1" "$ORIGIN/none|0" "/nonexistent-kx|0")

string(REPLACE "|" ";" programs "${PROGRAMS}")
if(NOT programs OR NOT CC OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DCC=cc -DWORK=dir -DPROGRAMS=a|b -P check_working_folder.cmake")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty" "${WORK}/probes")
file(WRITE "${WORK}/look_alike.c"
     "#include <unistd.h>\n"
     "__attribute__((constructor)) static void look_alike(void) {\n"
     "    static const char text[] = \"${MARKER}\\n\";\n"
     "    if (write(2, text, sizeof text - 1) < 0) _exit(98);\n"
     "    _exit(97);\n"
     "}\n")
file(WRITE "${WORK}/probe.c" "int main(void) { return 0; }\n")

function(build)
  execute_process(COMMAND ${CC} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CC} ${ARGN} failed (${rc}):\n${out}")
  endif()
endfunction()
foreach(lib ${LIBRARIES})
  file(MAKE_DIRECTORY "${WORK}/with-${lib}")
  build(-shared -fPIC -Wl,-soname,${lib} -o "${WORK}/with-${lib}/${lib}" "${WORK}/look_alike.c")
endforeach()

set(failed 0)
function(fail)
  string(CONCAT text ${ARGV})
  message(SEND_ERROR "${text}")
  set(failed 1 PARENT_SCOPE)
endfunction()

# The probes: the loader itself reads an empty or relative element from the working folder.
set(n 0)
foreach(probe ${PROBES})
  string(REPLACE "|" ";" probe "${probe}")
  list(GET probe 0 run_path)
  list(GET probe 1 faulty)
  math(EXPR n "${n} + 1")
  set(exe "${WORK}/probes/probe${n}")
  build(-o ${exe} "${WORK}/probe.c" -Wl,--no-as-needed "${WORK}/with-libz.so.1/libz.so.1"
        -Wl,--enable-new-dtags "-Wl,-rpath,${run_path}")
  execute_process(COMMAND ${exe} WORKING_DIRECTORY "${WORK}/with-libz.so.1" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  kx_run_path_faults(${exe} faults)
  string(FIND "${err}" "${MARKER}" at)
  if(faulty AND NOT (rc EQUAL 97 AND at GREATER -1 AND faults))
    fail("the probe with run path \"${run_path}\" should load the look-alike and be reported: status ${rc}, "
         "standard error \"${err}\", faults \"${faults}\"")
  elseif(NOT faulty AND NOT (rc EQUAL 0 AND at EQUAL -1 AND NOT faults))
    fail("the probe with run path \"${run_path}\" should neither load the look-alike nor be reported: "
         "status ${rc}, standard error \"${err}\", faults \"${faults}\"")
  else()
    message(STATUS "probe with run path \"${run_path}\": status ${rc}, faults: ${faults}")
  endif()
endforeach()

if(NOT READELF)
  find_program(READELF readelf REQUIRED)
endif()
foreach(program ${programs})
  file(REAL_PATH "${program}" program)
  execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("readelf -d ${program} failed (${rc})")
    continue()
  endif()
  execute_process(COMMAND ${program} --version WORKING_DIRECTORY "${WORK}/empty" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE want ERROR_VARIABLE want_err)
  if(NOT rc EQUAL 0 OR want STREQUAL "")
    fail("${program} --version in an empty folder: status ${rc}, output \"${want}${want_err}\"")
    continue()
  endif()
  set(tried 0)
  foreach(lib ${LIBRARIES})
    string(FIND "${dynamic}" "Shared library: [${lib}]" needed)
    if(needed EQUAL -1)
      continue()
    endif()
    math(EXPR tried "${tried} + 1")
    set(folder "${WORK}/with-${lib}")
    execute_process(COMMAND ${program} --version WORKING_DIRECTORY "${folder}" RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(FIND "${err}" "${MARKER}" at)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL want OR at GREATER -1)
      string(REGEX MATCH "[^\n]*\n?$" last "${err}")
      fail("${program} --version in a folder holding a look-alike ${lib}: status ${rc}, output \"${out}\" "
           "(in an empty folder \"${want}\"), the last line of standard error \"${last}\"")
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${folder} ${program} --version
                    WORKING_DIRECTORY "${folder}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc EQUAL 0)
      fail("control: ${program} --version with LD_LIBRARY_PATH=${folder} ended as usual: the look-alike ${lib} "
           "was not loaded, so the fixture proves nothing")
      continue()
    endif()
    message(STATUS "${program}: the look-alike ${lib} of the working folder is not loaded "
                   "(loaded through LD_LIBRARY_PATH: status ${rc})")
  endforeach()
  if(tried EQUAL 0)
    fail("${program} needs none of ${LIBRARIES}: nothing was tried")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "a program loads shared libraries from the folder it is started in")
endif()
