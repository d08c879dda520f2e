# Warnings as errors on our own targets only; third-party code builds with
# its own flags.
function(quillmere_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
