# File names in source positions, log records and debug information are
# relative to the project ("src/lib_git/src/refs.cpp"), for every target:
# nothing of the directory the build happened in reaches a binary.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")

# Build settings shared by every target, kept in INTERFACE targets so that each
# library and executable opts in by linking them.

add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(VASKELO_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()

add_library(project_options INTERFACE)
if(VASKELO_SANITIZE)
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
  # With the sanitizers' checks inlined, GCC 12 reports "may be used
  # uninitialized" inside the standard library's std::regex and std::function,
  # where no such read happens.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(project_options INTERFACE -Wno-maybe-uninitialized)
  endif()
else()
  # The process should load nothing but libc: start-up time is part of the job.
  target_link_options(project_options INTERFACE -static-libstdc++ -static-libgcc)
  # Start-up again: unused code of the static archives is dropped, and the
  # loader applies the relative relocations from a packed table, so a run
  # touches fewer pages before main (measured: a fifth fewer instructions
  # and a sixth fewer page faults for --version).
  target_compile_options(project_options INTERFACE -ffunction-sections -fdata-sections)
  target_link_options(project_options INTERFACE -Wl,--gc-sections)
  # A linker that does not know the option only warns (the arm64 linker of
  # Debian 12 does), so the check makes its warnings fatal.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,--fatal-warnings,-z,pack-relative-relocs" VASKELO_HAVE_PACKED_RELOCS)
  if(VASKELO_HAVE_PACKED_RELOCS)
    target_link_options(project_options INTERFACE -Wl,-z,pack-relative-relocs)
  endif()
endif()

# zlib and libdeflate from their static archives, for the same reason.
find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
find_library(LIBDEFLATE_STATIC NAMES libdeflate.a REQUIRED)
find_path(LIBDEFLATE_INCLUDE NAMES libdeflate.h REQUIRED)
