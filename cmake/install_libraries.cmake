# Run by `cmake --install`: copies into TOLVANE_LIBRARY_DESTINATION every shared library that the
# build's programs TOLVANE_PROGRAMS load, directly or through another library, and that lies
# outside the system's library folders, under the name the programs ask for. A copied library
# that names folders to search for its own dependencies names its own folder instead, where the
# others are.

file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${TOLVANE_PROGRAMS}
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  POST_EXCLUDE_REGEXES "^/(usr/)?lib(32|64|x32)?/")
if(unresolved)
  message(FATAL_ERROR "the programs load libraries that were not found: ${unresolved}")
endif()

file(MAKE_DIRECTORY "${TOLVANE_LIBRARY_DESTINATION}")
foreach(library IN LISTS resolved)
  get_filename_component(name "${library}" NAME)
  file(REAL_PATH "${library}" file)
  set(copy "${TOLVANE_LIBRARY_DESTINATION}/${name}")
  message(STATUS "Installing: ${copy} (from ${file})")
  file(REMOVE "${copy}")
  file(COPY_FILE "${file}" "${copy}")
  file(CHMOD "${copy}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(READ_ELF "${copy}" RPATH rpath RUNPATH runpath CAPTURE_ERROR elf_error)
  if(elf_error)
    message(FATAL_ERROR "${copy}: ${elf_error}")
  endif()
  if((rpath OR runpath) AND NOT "${rpath}${runpath}" STREQUAL "$ORIGIN")
    file(RPATH_SET FILE "${copy}" NEW_RPATH "$ORIGIN")
  endif()
endforeach()
