# Shared build rules of the project.

# A decoder library as a host loads it: C exports only, hidden everything else,
# no C++ runtime at run time, and its file name carrying the FFmpeg major it
# was built against (lib<name>-<ffmpeg library><major>.so).
#
# Installed with it, for hosts: HEADER goes to include/, and lib/pkgconfig/<target>.pc gives the
# compiler flags, the library's file name (variable "library") and the FFmpeg majors the build
# needs, pinned in Requires.private so that pkg-config cannot resolve them to another FFmpeg.
# FFMPEG_MAJORS lists pairs: a pkg-config module and its major, the gate's library first.
function(voice_decoder_library target gate_library gate_major)
  cmake_parse_arguments(ARG "" "HEADER;DESCRIPTION" "SOURCES;LINK;FFMPEG_MAJORS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE
    -fvisibility=hidden -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables)
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--as-needed)
  set_target_properties(${target} PROPERTIES
    LINKER_LANGUAGE C
    PREFIX "lib"
    OUTPUT_NAME "${target}-${gate_library}${gate_major}"
    VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS ${target} LIBRARY DESTINATION lib)

  install(FILES ${ARG_HEADER} DESTINATION include)
  set(VOICE_PC_NAME ${target})
  set(VOICE_PC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(VOICE_PC_LIBRARY "lib${target}-${gate_library}${gate_major}.so")
  set(VOICE_PC_MAJOR_VARIABLES "")
  set(VOICE_PC_REQUIRES "")
  set(pairs ${ARG_FFMPEG_MAJORS})
  while(pairs)
    list(POP_FRONT pairs module major)
    math(EXPR next_major "${major} + 1")
    string(REGEX REPLACE "^lib" "" short_name ${module})
    string(APPEND VOICE_PC_MAJOR_VARIABLES "${short_name}_major=${major}\n")
    list(APPEND VOICE_PC_REQUIRES "${module} >= ${major}" "${module} < ${next_major}")
  endwhile()
  list(JOIN VOICE_PC_REQUIRES ", " VOICE_PC_REQUIRES)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/decoder_library.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION lib/pkgconfig)
endfunction()

# Adds every subfolder of the calling folder that has a CMakeLists.txt. A
# decoders-only build adds just the ones named after DECODER_COMPONENTS.
function(voice_add_components)
  cmake_parse_arguments(ARG "" "" "DECODER_COMPONENTS" ${ARGN})
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS dirs)
    get_filename_component(name ${dir} NAME)
    if(NOT IS_DIRECTORY ${dir} OR NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    if(VOICE_DECODERS_ONLY AND NOT name IN_LIST ARG_DECODER_COMPONENTS)
      continue()
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()
