# 64-bit ARM: the synthesis worker.
#
# Debian's cross compiler with the arm64 libraries installed through multiarch
# (FFmpeg, GoogleTest) and sherpa-onnx's own arm64 binaries. Test programs run
# under qemu-user; without binfmt_misc every ARM program is started through the
# emulator named here.

set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# AArch64 has fused multiply-add in its base instruction set; products stay
# separately rounded, as on every other target.
set(voice_target_flags "-march=armv8-a -ffp-contract=off")
set(voice_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch-qemu.cmake)
