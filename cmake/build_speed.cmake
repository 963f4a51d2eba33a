# What makes a build fast without changing what it makes: ccache in front of the compiler
# and a faster linker, each used when the machine has it.
include_guard(GLOBAL)

find_program(INDICATOR_CCACHE ccache)
if(INDICATOR_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Paths are taken relative to the source tree and the build directory is left out of the
  # key, so another clone on the machine (a CI run's) finds the same objects. Precompiled
  # headers are cached too: ccache then keys on the header's contents instead of its times
  # and its defines.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${INDICATOR_CCACHE})
endif()

# mold, else lld; the mingw toolchains keep their own linker, which alone writes their exes.
if(NOT WIN32 AND NOT CMAKE_LINKER_TYPE)
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} INDICATOR_LINKER_${linker})
    if(INDICATOR_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()
