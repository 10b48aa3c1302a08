# What every build of the decoder libraries shares, written once: the FFmpeg it builds against,
# the sources, and the compile options that decide the decoders' output. Read by the main project
# (decoders/) and by the fuzz project (fuzz/), which compiles the same sources with its own
# instrumentation.

get_filename_component(voice_decoders_dir ${CMAKE_CURRENT_LIST_DIR}/../decoders ABSOLUTE)

# libavutil and libavcodec through pkg-config, with their majors. A decoder build's file names
# carry these majors, and its sources insist that the headers' majors are the same ones.
macro(voice_find_ffmpeg)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
  pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
  string(REGEX MATCH "^[0-9]+" AVUTIL_MAJOR "${AVUTIL_VERSION}")
  string(REGEX MATCH "^[0-9]+" AVCODEC_MAJOR "${AVCODEC_VERSION}")
  # The gates read the majors from the FFmpeg headers; the file names carry the ones pkg-config
  # reported. Passing the latter in lets the sources insist they agree.
  set(voice_ffmpeg_major_definitions
    EXPECTED_AVCODEC_MAJOR=${AVCODEC_MAJOR}
    EXPECTED_AVUTIL_MAJOR=${AVUTIL_MAJOR})
endmacro()

# Internal headers that both decoder folders include (pcm_output.h).
set(voice_decoders_common_dir ${voice_decoders_dir}/common)

set(nanosic_decoder_dir ${voice_decoders_dir}/nanosic)
set(nanosic_decoder_sources
  ${nanosic_decoder_dir}/frame.cpp
  ${nanosic_decoder_dir}/bit_reader.cpp
  ${nanosic_decoder_dir}/envelope.cpp
  ${nanosic_decoder_dir}/coefficients.cpp
  ${nanosic_decoder_dir}/synthesis.cpp
  ${nanosic_decoder_dir}/tables.cpp)
# Fused multiply-adds would move the overlap-add's rounding away from the reference output.
# Nothing reads errno, and without it the compiler turns lrintf into one conversion instruction
# that rounds the same way (to nearest, ties to even, in the default mode). Nothing reads the
# floating-point exception flags either; without -fno-trapping-math GCC keeps a comparison that
# could raise one out of vector code. No option here changes a result: no -ffast-math,
# -funsafe-math-optimizations or -O3.
set(nanosic_decoder_options -ffp-contract=off -fno-math-errno -fno-trapping-math)

set(ffmpeg_decoders_dir ${voice_decoders_dir}/ffmpeg)
set(codec_adapter_sources ${ffmpeg_decoders_dir}/codec_adapter.cpp)
set(r22_decoder_sources ${ffmpeg_decoders_dir}/remote_r22.cpp)
set(cmcc_decoder_sources ${ffmpeg_decoders_dir}/remote_cmcc.cpp)
# The sample rounding must compile inline, never as a libm call per sample. x86-64 inlines it
# only when libm need not set errno; 32-bit ARM inlines rintf only without -fno-math-errno, which
# would fold it into a call to lrintf. Never -ffast-math: it would let the compiler drop the
# non-finite sample check.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM)")
  set(cmcc_decoder_options "")
else()
  set(cmcc_decoder_options -fno-math-errno)
endif()
