# Shared build rules of the project.

# A decoder library as a host loads it: C exports only, hidden everything else,
# no C++ runtime at run time, and its file name carrying the FFmpeg major it
# was built against (lib<name>-<ffmpeg library><major>.so).
function(voice_decoder_library target gate_library gate_major)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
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
