# Helpers shared by the areas' CMakeLists.

# Include roots and build facts every target sees.
add_library(tolvane_common INTERFACE)
target_include_directories(tolvane_common INTERFACE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(tolvane_common INTERFACE fmt::fmt Threads::Threads)

# tolvane_area(NAME [DIR dir] [EXCLUDE regex] [DEPS targets...])
# One static library per area, from every .cpp below its folder.
function(tolvane_area name)
  cmake_parse_arguments(A "" "DIR;EXCLUDE" "DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${A_DIR}/*.cpp" "${A_DIR}/*.c")
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  # A dependency with a static form is linked in that form into the programs made with
  # tolvane_linked_start (the consuming program's properties decide: it may keep some shared),
  # and shared elsewhere.
  set(deps)
  foreach(dep ${A_DEPS})
    if(TOLVANE_LINKED_ARCHIVES_OF_${dep})
      set(linked "$<AND:$<BOOL:$<TARGET_PROPERTY:TOLVANE_LINKED_START>>,$<NOT:$<IN_LIST:${dep},$<TARGET_PROPERTY:TOLVANE_LINKED_SHARED>>>>")
      list(APPEND deps "$<$<NOT:${linked}>:${dep}>")
      foreach(archive ${TOLVANE_LINKED_ARCHIVES_OF_${dep}})
        list(APPEND deps "$<${linked}:${archive}>")
      endforeach()
    else()
      list(APPEND deps ${dep})
    endif()
  endforeach()
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE tolvane_common ${deps})
  else()
    target_link_libraries(${name} PUBLIC tolvane_common ${deps})
    if(TOLVANE_TRACE_CALLS)
      # Every function of ours is traced; the libraries' and the generated moc code are not.
      target_compile_options(${name} PRIVATE -finstrument-functions
        "-finstrument-functions-exclude-file-list=/usr/,/.cache/,_autogen/,/build/")
      target_link_libraries(${name} PUBLIC tolvane_call_trace)
    endif()
  endif()
endfunction()

# tolvane_linked_start(TARGET [NO_PIE] [SHARED deps...])
# For a program started once per use (one file through a road, one worker per document): its
# start is most of what a short run costs, and most of the start is the loader mapping and
# relocating shared libraries (the C++ runtime, ICU's common library and data, fmt, PCRE2, zlib,
# Brotli, Nettle, fontconfig with expat: about 8,600 relocations and 1.7 million cycles in the
# loader for the Markdown road). Here those libraries, where their static form is installed, are linked into the program,
# which then loads the C library alone; the unused sections are dropped and nothing of the linked
# libraries is exported, so a library the program opens later (ICU's i18n library for charset
# detection, PDFium) keeps its own copy of what it links. NO_PIE also makes the program
# position-dependent, which takes its own relative relocations away (another 10,000 with ICU
# linked in) at the cost of address randomisation for its code: for tools, not for a program that
# reads untrusted documents (the PDF worker).
# SHARED names dependencies (as the areas name them) that the program keeps shared all the same.
function(tolvane_linked_start target)
  cmake_parse_arguments(L "NO_PIE" "" "SHARED" ${ARGN})
  target_link_options(${target} PRIVATE "LINKER:--as-needed")
  # Sanitizer and call-trace builds link such a program as the others.
  if(NOT TOLVANE_LINKED_ARCHIVES_FOUND OR CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR TOLVANE_TRACE_CALLS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES TOLVANE_LINKED_START ON TOLVANE_LINKED_SHARED "${L_SHARED}")
  target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/linked_fmt.cpp")
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc "LINKER:--gc-sections"
    "LINKER:--exclude-libs,ALL")
  if(L_NO_PIE)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# tolvane_test(NAME SOURCES... [LIBS targets...] [LABELS labels...])
# One GoogleTest executable, each test registered with CTest.
function(tolvane_test name)
  cmake_parse_arguments(T "" "TIMEOUT;FIXTURES" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tolvane_common tolvane_test_support ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${TOLVANE_LLAMA_PREFIX}/lib")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(fixtures)
  if(T_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${fixtures} TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# tolvane_test_in_namespace(NAME TARGET FILTER)
# The tests of TARGET that FILTER (a gtest filter) picks, run again in a user and mount namespace
# of their own, where mounting a small file system is allowed (support/small_volume.hpp); the
# test is skipped (77) where the system makes no such namespace or has no unshare.
function(tolvane_test_in_namespace name target filter)
  find_program(TOLVANE_UNSHARE unshare)
  if(NOT TOLVANE_UNSHARE)
    return()
  endif()
  set(in_namespace [=[unshare -rm true 2>/dev/null || exit 77; exec unshare -rm "$@"]=])
  add_test(NAME ${name} COMMAND sh -c "${in_namespace}" sh $<TARGET_FILE:${target}> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ${ARGN})
endfunction()

# tolvane_answer_models(TARGET FOLDER "name|answer"...)
# A target that writes, with tools/make-test-model at build time, one PLaMo test model per
# "name|answer" into FOLDER as name.gguf, each answering its text; none is committed.
function(tolvane_answer_models target folder)
  file(MAKE_DIRECTORY "${folder}")
  set(outputs)
  foreach(spec ${ARGN})
    string(REPLACE "|" ";" parts "${spec}")
    list(GET parts 0 name)
    list(GET parts 1 answer)
    set(out "${folder}/${name}.gguf")
    add_custom_command(OUTPUT "${out}"
      COMMAND make-test-model --out "${out}" --tokens plamo --answer "${answer}"
      DEPENDS make-test-model
      COMMENT "Writing test model ${name}"
      VERBATIM)
    list(APPEND outputs "${out}")
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt,
# so that each part of an area can keep its own build file.
function(tolvane_add_subdirs)
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
