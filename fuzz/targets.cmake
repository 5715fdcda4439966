# The parsers of outside bytes and their fuzz targets, listed once for the two builds that use
# them: the native build (tests/parsers: unit tests, and the corpus replay through each target
# built with replay_main.cpp) and the clang fuzzing build of fuzz/CMakeLists.txt.
get_filename_component(MORVATH_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(MORVATH_PARSER_SOURCES
  ${MORVATH_ROOT}/src/filter/media_type_rules.cpp
  ${MORVATH_ROOT}/src/filter/settings_record.cpp
  ${MORVATH_ROOT}/tools/avi_layout.cpp
  ${MORVATH_ROOT}/tools/avi_reader.cpp
)
set(MORVATH_PARSER_INCLUDES ${MORVATH_ROOT}/src ${MORVATH_ROOT}/tools)
# Each target: its name, its source, and the parser file whose coverage it answers for.
set(MORVATH_FUZZ_TARGETS fuzz_avi_reader fuzz_media_type fuzz_settings_record)
set(MORVATH_FUZZ_fuzz_avi_reader_PARSES ${MORVATH_ROOT}/tools/avi_reader.cpp)
set(MORVATH_FUZZ_fuzz_media_type_PARSES ${MORVATH_ROOT}/src/filter/media_type_rules.cpp)
set(MORVATH_FUZZ_fuzz_settings_record_PARSES ${MORVATH_ROOT}/src/filter/settings_record.cpp)
