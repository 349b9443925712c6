# Writes the version source for the build: the project version and, when the
# sources are a git checkout of their own, the commit they were built from.
# Runs at every build, so a new commit shows without configuring again; the
# file is only rewritten when its text changes, so nothing else rebuilds.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P program_version.cmake

set(commit "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE top_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Sources unpacked inside some other repository are not a checkout of ours.
  if(top_result EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(top_result EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
      OUTPUT_VARIABLE commit RESULT_VARIABLE commit_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT commit_result EQUAL 0)
      set(commit "")
    endif()
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes RESULT_VARIABLE status_result ERROR_QUIET)
    if(commit AND status_result EQUAL 0 AND NOT changes STREQUAL "")
      string(APPEND commit "-modified")
    endif()
  endif()
endif()

set(text "// Generated at build time; do not edit.
extern const char kProjectVersion[];
extern const char kBuildCommit[];
const char kProjectVersion[] = \"${VERSION}\";
const char kBuildCommit[] = \"${commit}\";
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_text)
else()
  set(old_text "")
endif()
if(NOT old_text STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
