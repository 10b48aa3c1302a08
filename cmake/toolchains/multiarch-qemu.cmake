# The part of the ARM toolchain files that every target shares. The including
# file sets CMAKE_SYSTEM_PROCESSOR, CMAKE_LIBRARY_ARCHITECTURE (the Debian
# triplet), voice_target_flags and voice_qemu (the qemu-user program).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-g++)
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
find_program(voice_qemu_path ${voice_qemu})
if(NOT voice_qemu_path)
  set(voice_qemu_path ${voice_qemu})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${voice_qemu_path}" -L "${VOICE_EMULATOR_ROOT}")
