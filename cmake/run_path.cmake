# kx_run_path_faults(<file> <var>): the faults of the run path of the ELF file <file> (its
# DT_RUNPATH and DT_RPATH, as readelf shows them), one text a fault in the list <var>, empty
# when there is none:
#   - an empty run path or an empty element (a leading, trailing or doubled colon), which the
#     loader reads as the working folder;
#   - a relative element (one not starting with "/" or "$ORIGIN"), which the loader reads
#     from the working folder.
# Either lets a shared library of the folder a program is started in run its code in the
# program.  READELF names the tool (default: readelf on the PATH).  Used by the tests
# blas_run_path (check_blas_run_path.cmake) and working_folder_libraries
# (check_working_folder.cmake).
function(kx_run_path_faults file var)
  if(NOT READELF)
    find_program(READELF readelf REQUIRED)
  endif()
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(${var} "readelf -d ${file} failed (${rc}): ${err}" PARENT_SCOPE)
    return()
  endif()
  set(faults)
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n[]*\\[[^]\n]*\\]" entries "${out}")
  foreach(entry ${entries})
    string(REGEX MATCH "^\\(([A-Z]+)\\)[^[]*\\[(.*)\\]$" _ "${entry}")
    set(kind ${CMAKE_MATCH_1})
    set(path "${CMAKE_MATCH_2}")
    # The elements are split by hand: a CMake list drops its empty elements.
    if(path STREQUAL "" OR path MATCHES "^:|:$|::")
      list(APPEND faults "${kind} \"${path}\" has an empty element (the working folder)")
    endif()
    string(REPLACE ":" ";" elements "${path}")
    foreach(e ${elements})
      if(NOT e MATCHES "^(/|\\$ORIGIN|\\$\\{ORIGIN\\})")
        list(APPEND faults "${kind} \"${path}\" has the relative element \"${e}\" (read from the working folder)")
      endif()
    endforeach()
  endforeach()
  set(${var} "${faults}" PARENT_SCOPE)
endfunction()
