# The version every program of ours prints and the packages carry, from git:
#   at a tag vX.Y.Z              X.Y.Z
#   N commits after that tag     X.Y.Z+N.gHASH
#   no tag yet                   PROJECT_VERSION+N.gHASH, N counted from the first commit
#   uncommitted changes          the same with .dirty after it
#   no git at all (an export)    PROJECT_VERSION
# A '+' and '.' only, so that the text is a Debian version as it stands and
# later commits sort after earlier ones.
#
# Run as a script (cmake -DSOURCE_DIR=... -DFALLBACK=... -DOUTPUT=... -P) at
# every build: it rewrites OUTPUT, a header defining QUILLMERE_VERSION, only
# when the text changed, so a new commit rebuilds the few files that print it
# and nothing else. With -DPRINT=ON it prints the version alone instead.

function(quillmere_describe_version source_dir fallback result)
  set(version "${fallback}")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${source_dir}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" describe --tags --match "v[0-9]*" --long --dirty=.dirty
      WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE described RESULT_VARIABLE failed
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed AND described MATCHES "^v([0-9][^-]*)-([0-9]+)-g([0-9a-f]+)(\\.dirty)?$")
      if(CMAKE_MATCH_2 STREQUAL "0")
        set(version "${CMAKE_MATCH_1}${CMAKE_MATCH_4}")
      else()
        set(version "${CMAKE_MATCH_1}+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}${CMAKE_MATCH_4}")
      endif()
    else()
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                      WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE count
                      RESULT_VARIABLE count_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --abbrev=7 --dirty=.dirty
                      WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE commit
                      RESULT_VARIABLE commit_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT count_failed AND NOT commit_failed AND commit MATCHES "^[0-9a-f]+(\\.dirty)?$")
        set(version "${fallback}+${count}.g${commit}")
      endif()
    endif()
  endif()
  set(${result} "${version}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  quillmere_describe_version("${SOURCE_DIR}" "${FALLBACK}" version)
  if(PRINT)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
    return()
  endif()
  set(text "// Written by cmake/version.cmake at each build.\n#define QUILLMERE_VERSION \"${version}\"\n")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
  endif()
  return()
endif()

# In a project: quillmere_use_version(TARGET) lets TARGET include
# "quillmere_version.h", brought up to date before it compiles.
set(QUILLMERE_VERSION_HEADER "${CMAKE_BINARY_DIR}/version/quillmere_version.h")
add_custom_target(
  quillmere_version_header
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DFALLBACK=${PROJECT_VERSION}
          -DOUTPUT=${QUILLMERE_VERSION_HEADER} -P ${CMAKE_CURRENT_LIST_FILE}
  BYPRODUCTS "${QUILLMERE_VERSION_HEADER}"
  COMMENT "The version from git"
  VERBATIM)

function(quillmere_use_version target)
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/version")
  add_dependencies(${target} quillmere_version_header)
endfunction()
