# 32-bit ARM, hard-float: the decoder libraries for ARMv8-A set-top boxes.
#
# Debian's cross compiler with the armhf libraries installed through multiarch
# (FFmpeg, GoogleTest). Test programs run under qemu-user; without binfmt_misc
# every ARM program is started through the emulator named here.

set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# ARMv8-A has fused multiply-add; the decoders keep every product separately
# rounded so that the ARM build computes what the x86-64 build computes.
set(voice_target_flags "-march=armv8-a -mfpu=neon-fp-armv8 -mfloat-abi=hard -ffp-contract=off -Wno-psabi")
set(voice_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch-qemu.cmake)
