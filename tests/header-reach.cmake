# cmake -DDIRS_FILE=<file> -DHEADER=<path> -DREACHABLE=<ON|OFF> -P header-reach.cmake
# Fails unless a quoted include of HEADER finds a file under the include directories listed in
# DIRS_FILE (one list, ";"-separated) exactly when REACHABLE is set.
file(READ ${DIRS_FILE} dirs)
string(STRIP "${dirs}" dirs)
set(found "")
foreach(dir IN LISTS dirs)
  if(EXISTS ${dir}/${HEADER})
    set(found ${dir}/${HEADER})
    break()
  endif()
endforeach()
if(REACHABLE AND NOT found)
  message(FATAL_ERROR "${HEADER} is not reachable from: ${dirs}")
elseif(NOT REACHABLE AND found)
  message(FATAL_ERROR "${HEADER} is reachable as ${found}")
endif()
