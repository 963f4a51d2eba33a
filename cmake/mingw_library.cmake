# A library the Windows builds make from Debian's source package, static, once per tree, by
# one of scripts/build-*-mingw.sh at configure time (cached: the script does nothing when
# the tree's library is built from the source it has).
#
# mingw_library(TARGET SCRIPT NAME [DEFINITIONS ...] [LINK ...]) runs SCRIPT for the tree's
# toolchain into ${CMAKE_BINARY_DIR}/NAME and makes TARGET, an imported library of its
# lib/libNAME.a and include/, whose users are compiled with DEFINITIONS and linked with LINK.
function(mingw_library target script name)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEFINITIONS;LINK")
  set(dir ${CMAKE_BINARY_DIR}/${name})
  set(script ${PROJECT_SOURCE_DIR}/scripts/${script})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${script} ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh)
  execute_process(COMMAND ${script} ${mingw_triplet} ${dir} RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "${name} for ${mingw_triplet} was not built (see above)")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${dir}/lib/lib${name}.a
    INTERFACE_INCLUDE_DIRECTORIES ${dir}/include
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${arg_LINK}")
endfunction()
