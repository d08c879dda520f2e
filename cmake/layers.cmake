# Each folder of the host is one library, and its headers are reached as
# "folder/name.h" through an include root that holds that folder alone. A
# target sees its own headers and those of the targets it links, nothing
# else, so an include against the direction of dependency (core reaching for
# the live window, say) is a build error, not a habit that creeps in.
function(quillmere_layer_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
