# 32-bit ARM, hard-float: the decoder libraries for ARMv8-A set-top boxes.
#
# Debian's cross compiler with the armhf libraries installed through multiarch
# (FFmpeg, GoogleTest). Test programs run under qemu-user; without binfmt_misc
# every ARM program is started through the emulator named here.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# ARMv8-A has fused multiply-add; the decoders keep every product separately
# rounded so that the ARM build computes what the x86-64 build computes.
set(voice_target_flags "-march=armv8-a -mfpu=neon-fp-armv8 -mfloat-abi=hard -ffp-contract=off -Wno-psabi")
set(CMAKE_C_FLAGS_INIT "${voice_target_flags}")
set(CMAKE_CXX_FLAGS_INIT "${voice_target_flags}")

# Headers and libraries come from the multiarch folders (/usr/include/<triplet>,
# /usr/lib/<triplet>) that the cross compiler already searches; build tools
# come from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The emulated programs run on the multiarch C library (libc6:<arch>), loader
# and libc.so.6 from the same package. The cross compiler's own copy under
# /usr/<triplet> is a different build of glibc, and its loader paired with the
# multiarch libc.so.6 (which the system's ld.so.cache names) breaks fork().
set(VOICE_EMULATOR_ROOT "/" CACHE PATH
    "Root whose /lib holds the dynamic loader that qemu-user starts ARM programs with")
# By full path: test programs start emulated children with execve().
find_program(VOICE_QEMU_ARM qemu-arm)
if(NOT VOICE_QEMU_ARM)
  set(VOICE_QEMU_ARM qemu-arm)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${VOICE_QEMU_ARM}" -L "${VOICE_EMULATOR_ROOT}")
