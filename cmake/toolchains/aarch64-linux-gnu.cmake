# 64-bit ARM: the synthesis worker.
#
# Debian's cross compiler with the arm64 libraries installed through multiarch
# (FFmpeg, GoogleTest) and sherpa-onnx's own arm64 binaries. Test programs run
# under qemu-user; without binfmt_misc every ARM program is started through the
# emulator named here.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# AArch64 has fused multiply-add in its base instruction set; products stay
# separately rounded, as on every other target.
set(voice_target_flags "-march=armv8-a -ffp-contract=off")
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
find_program(VOICE_QEMU_AARCH64 qemu-aarch64)
if(NOT VOICE_QEMU_AARCH64)
  set(VOICE_QEMU_AARCH64 qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${VOICE_QEMU_AARCH64}" -L "${VOICE_EMULATOR_ROOT}")
