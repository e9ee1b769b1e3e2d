# METIS, the graph library behind the nested-dissection orderings of the sparse solver
# (sparse/solver/metis_adapter.cpp), linked by its own path.
#
#   METIS_INCLUDE_DIR  the folder of metis.h
#   METIS_LIBRARY      the library
#   korvane::metis     the imported target of the library, when it was found (the header
#                      is needed only to build the solver's adapter)
#
# The source tree and the installed package configuration (lib/cmake/korvane, where this
# file is installed beside the configuration) both find the library here: a package built
# with METIS needs it for every consumer that links the solver.

find_path(METIS_INCLUDE_DIR metis.h)
find_library(METIS_LIBRARY metis)
if(METIS_LIBRARY AND NOT TARGET korvane::metis)
  add_library(korvane::metis UNKNOWN IMPORTED)
  set_target_properties(korvane::metis PROPERTIES IMPORTED_LOCATION "${METIS_LIBRARY}")
endif()
