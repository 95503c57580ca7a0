# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 libraries installed through multiarch
# (zlib1g-dev:arm64, ...; `scripts/install-deps cross`). Used by the
# arm64-debug and arm64-release presets.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and headers come from the cross compiler's own directory and the
# arm64 multiarch directories (/usr/lib/aarch64-linux-gnu, found through
# CMAKE_LIBRARY_ARCHITECTURE under the root /); programs (git, dpkg, qemu)
# are always the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The arm64 binaries run on this machine under qemu-user: test discovery runs
# the test executables at build time, and ctest runs them again. The program
# loader comes from libc6:arm64 (/lib/ld-linux-aarch64.so.1), so qemu needs
# no library prefix; without one it also leaves every path the program opens
# as it is.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# The Debian architecture of the packages this tree makes.
set(VASKELO_DEB_ARCHITECTURE arm64)
