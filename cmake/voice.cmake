# Shared build rules of the project.

# A decoder's sources compiled once per build tree, as a host's library needs them: hidden
# symbols but the C exports, no exceptions, RTTI or unwind tables (no C++ runtime at run time),
# position independent. The shared library a host loads (voice_decoder_library) and the static
# library the tests link are made of these same objects.
function(voice_decoder_objects target)
  cmake_parse_arguments(ARG "" "" "SOURCES;OPTIONS;DEFINITIONS;LINK" ${ARGN})
  add_library(${target} OBJECT ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE
    -fvisibility=hidden -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables ${ARG_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  target_include_directories(${target} PRIVATE ${voice_decoders_common_dir})
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  if(VOICE_COVERAGE)
    target_compile_options(${target} PRIVATE --coverage)
  endif()
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A decoder library as a host loads it, from decoder objects (voice_decoder_objects): C exports
# only, no C++ runtime at run time, and its file name carrying the FFmpeg major it was built
# against (lib<name>-<ffmpeg library><major>.so).
#
# Installed with it, for hosts: HEADER goes to include/, and two pkg-config files to
# lib/pkgconfig/. <target>.pc gives the header's compiler flags and the library folder only, the
# same from every FFmpeg's tree; <target>-<gate_library><gate_major>.pc, named as the library
# file is, gives those, the file's name (variable "library") and the FFmpeg majors the build
# needs, pinned in Requires.private so that pkg-config cannot resolve it against another FFmpeg.
# Trees built for several FFmpeg majors thus install into one prefix side by side.
# FFMPEG_MAJORS lists pairs: a pkg-config module and its major, the gate's library first.
function(voice_decoder_library target gate_library gate_major)
  cmake_parse_arguments(ARG "" "HEADER;DESCRIPTION" "OBJECTS;LINK;FFMPEG_MAJORS" ${ARGN})
  list(TRANSFORM ARG_OBJECTS REPLACE "(.+)" "$<TARGET_OBJECTS:\\1>" OUTPUT_VARIABLE objects)
  add_library(${target} SHARED ${objects})
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--as-needed)
  # Hosts and the tests that link the library include its public header by name.
  target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  # The file name carries the gate's FFmpeg major: lib<target>-<gate_library><gate_major>.so.
  set(file_stem ${target}-${gate_library}${gate_major})
  set_target_properties(${target} PROPERTIES
    LINKER_LANGUAGE C
    PREFIX "lib"
    OUTPUT_NAME "${file_stem}")
  install(TARGETS ${target} LIBRARY DESTINATION lib COMPONENT decoders)
  install(FILES ${ARG_HEADER} DESTINATION include COMPONENT decoders)
  set(VOICE_PC_NAME ${file_stem})
  set(VOICE_PC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(VOICE_PC_LIBRARY "lib${file_stem}.so")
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
                 ${CMAKE_CURRENT_BINARY_DIR}/${file_stem}.pc @ONLY)
  set(VOICE_PC_NAME ${target})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/decoder_headers.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc ${CMAKE_CURRENT_BINARY_DIR}/${file_stem}.pc
          DESTINATION lib/pkgconfig COMPONENT decoders)
endfunction()

# Adds the named component folders of the calling folder, in the order given. A decoders-only
# tree adds only those among VOICE_DECODERS_ONLY_FOLDERS. The test folders named in the top
# CMakeLists.txt under a label give every test of theirs that label, and the target
# <label>_programs builds what their tests run.
function(voice_add_components)
  foreach(name IN LISTS ARGN)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${name})
    if(VOICE_DECODERS_ONLY AND NOT folder IN_LIST VOICE_DECODERS_ONLY_FOLDERS)
      continue()
    endif()
    add_subdirectory(${name})
    foreach(label suites IN ZIP_LISTS voice_test_labels voice_test_label_suites)
      if(NOT folder IN_LIST ${suites})
        continue()
      endif()
      set_property(DIRECTORY ${name} APPEND PROPERTY LABELS ${label})
      if(NOT TARGET ${label}_programs)
        add_custom_target(${label}_programs)
      endif()
      get_property(targets DIRECTORY ${name} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
          add_dependencies(${label}_programs ${target})
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# Hands the paths of built targets to a test, tool or benchmark, under one macro name per target
# everywhere: <TARGET>_PATH for its file (asr_worker: ASR_WORKER_PATH) and <TARGET>_DIR for the
# folder that holds it (fake_sherpa_onnx: FAKE_SHERPA_ONNX_DIR; for a custom target that fills a
# folder, the folder its VOICE_OUTPUT_DIR property names: tiny_models, TINY_MODELS_DIR). PATHS
# gives other paths, of the checkout or the system, each under a name of its own (PATHS
# SPEECH_MODEL_DIR ${PROJECT_SOURCE_DIR}/models/spoken-digits). The FILES and DIRS targets are
# built first. Called once per target.
#
# Each macro names a constant string (a const char array) defined in one small generated C source
# of the target, and a forced include declares them: no other source's command line carries a path
# of this checkout, so a compiler cache serves those sources to a checkout in another folder. A
# macro is not a string literal: it joins other text with std::string, not by adjacency.
function(voice_built_paths target)
  cmake_parse_arguments(ARG "" "" "FILES;DIRS;PATHS" ${ARGN})
  set(names "")
  set(values "")
  foreach(built IN LISTS ARG_FILES)
    string(TOUPPER ${built} name)
    list(APPEND names ${name}_PATH)
    list(APPEND values "$<TARGET_FILE:${built}>")
  endforeach()
  foreach(built IN LISTS ARG_DIRS)
    string(TOUPPER ${built} name)
    list(APPEND names ${name}_DIR)
    set(output_dir "")
    if(TARGET ${built})
      get_target_property(output_dir ${built} VOICE_OUTPUT_DIR)
    endif()
    if(output_dir)
      list(APPEND values "${output_dir}")
    else()
      list(APPEND values "$<TARGET_FILE_DIR:${built}>")
    endif()
  endforeach()
  set(paths ${ARG_PATHS})
  while(paths)
    list(POP_FRONT paths name path)
    list(APPEND names ${name})
    list(APPEND values "${path}")
  endwhile()

  set(declarations "")
  set(definitions "")
  foreach(name value IN ZIP_LISTS names values)
    set(symbol voice_${target}_${name})
    string(APPEND declarations "extern const char ${symbol}[];\n#define ${name} ${symbol}\n")
    string(APPEND definitions "const char ${symbol}[] = \"${value}\";\n")
  endforeach()
  set(stem ${CMAKE_CURRENT_BINARY_DIR}/${target}_built_paths)
  file(CONFIGURE OUTPUT ${stem}.h @ONLY CONTENT
    "#ifdef __cplusplus\nextern \"C\" {\n#endif\n${declarations}#ifdef __cplusplus\n}\n#endif\n")
  file(GENERATE OUTPUT ${stem}.c CONTENT "${definitions}")
  target_sources(${target} PRIVATE ${stem}.c)
  target_compile_options(${target} PRIVATE -include ${stem}.h)
  if(ARG_FILES OR ARG_DIRS)
    add_dependencies(${target} ${ARG_FILES} ${ARG_DIRS})
  endif()
endfunction()

# Reads the KEY=value lines of the sherpa-onnx versions file into SHERPA_ONNX_<KEY>; a value of
# several words becomes a list.
macro(voice_read_sherpa_onnx_versions file)
  file(STRINGS ${file} voice_version_lines REGEX "^[a-z0-9_]+=")
  foreach(voice_version_line IN LISTS voice_version_lines)
    string(REGEX MATCH "^([a-z0-9_]+)=(.*)$" voice_version_match "${voice_version_line}")
    string(TOUPPER "SHERPA_ONNX_${CMAKE_MATCH_1}" voice_version_name)
    string(REGEX REPLACE "[ \t]+" ";" ${voice_version_name} "${CMAKE_MATCH_2}")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endmacro()

# The sherpa-onnx releases as string macros of a test or fake: SHERPA_ONNX_PINNED (the pin of
# the versions file), SHERPA_ONNX_BUILT (the release this tree was configured against),
# SHERPA_ONNX_CONFIRMED (every confirmed release) and SHERPA_ONNX_ACCEPTED (those the workers
# accept), lists separated by spaces.
function(voice_sherpa_onnx_versions target)
  string(REPLACE ";" " " confirmed "${SHERPA_ONNX_CONFIRMED}")
  target_compile_definitions(${target} PRIVATE
    SHERPA_ONNX_CONFIRMED="${confirmed}"
    SHERPA_ONNX_PINNED="${SHERPA_ONNX_PINNED}"
    SHERPA_ONNX_BUILT="${SHERPA_ONNX_VERSION}"
    SHERPA_ONNX_ACCEPTED="${SHERPA_ONNX_ACCEPTED_WORDS}")
endfunction()

# Hardening, as a distribution builds its packages: the options of every tree of the project, so
# that the tests and the counted-speed stage run the code that ships. Position-independent
# executables; full RELRO with immediate binding; stack protection of every function with arrays
# or addresses of locals; the C library's checked string and memory functions where the compiler
# optimises (_FORTIFY_SOURCE needs it, and the sanitizers check those calls themselves); a
# non-executable stack; on x86-64 the control-flow markers of Intel CET. None of them changes a
# decoder's arithmetic: the libraries' output and exports are the same with and without them.
#
# The source and build folders are mapped in debug information and __FILE__ (the source folder to
# ".", the build folder to "build"), so that no file carries the path of the machine it was built
# on; the compiler cache (common.sh) leaves the maps out of its hash, as it does the folders.
macro(voice_harden)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  add_compile_options(-fstack-protector-strong)
  if(NOT VOICE_SANITIZE AND NOT VOICE_THREAD_SANITIZER)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
  # The coverage tree keeps the real folders: gcov finds the sources by the paths it recorded.
  if(NOT VOICE_COVERAGE)
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  endif()
  # What of the C library a decoder library may need: libc.so.6 and, on 32-bit ARM, the dynamic
  # loader, which holds the stack protector's canary (__stack_chk_guard) there. Words separated
  # by spaces, for the checks of the built files.
  set(VOICE_C_LIBRARY_NEEDED libc.so.6)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM)")
    string(APPEND VOICE_C_LIBRARY_NEEDED " ld-linux-armhf.so.3")
  endif()
endmacro()
