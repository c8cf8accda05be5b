# markdown_core_library(NAME [EXTRA sources...]): the Markdown sources with the few files-area
# modules they use, for the Markdown tests, fuzz targets and benchmark, so that these do not wait
# on the rest of the area.
function(markdown_core_library name)
  cmake_parse_arguments(M "" "" "EXTRA" ${ARGN})
  get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../.." ABSOLUTE)
  file(GLOB srcs CONFIGURE_DEPENDS "${root}/src/files/markdown/*.cpp")
  add_library(${name} STATIC ${srcs}
    "${root}/src/files/lib.cpp"
    "${root}/src/files/regex.cpp"
    "${root}/src/files/text.cpp"
    "${root}/src/folivar/error.cpp"
    ${M_EXTRA})
  target_link_libraries(${name} PUBLIC tolvane_common ICU::uc ICU::i18n ICU::data PkgConfig::PCRE2)
endfunction()
