# Each folder of the host is one library, and its headers are reached as
# "folder/name.h" through an include root that holds that folder alone. A
# target sees its own headers and those of the targets it links, nothing
# else, so an include against the direction of dependency (hosting reaching for
# the live window, say) is a build error, not a habit that creeps in. The
# host's order, top down: commands -> batch -> render -> media, flashes,
# hosting -> analysis -> report (host/CMakeLists.txt, HACKING.md).
#   quillmere_layer_headers(target folder [SOURCE_DIR])
# SOURCE_DIR: where the folder's headers are, when not the current folder.
function(quillmere_layer_headers target folder)
  set(source ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 2)
    set(source ${ARGV2})
  endif()
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${source} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
