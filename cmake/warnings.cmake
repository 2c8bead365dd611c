# The warnings of the project's own code, given to each of its targets (PRIVATE) so that nothing
# built beside it or against it inherits them: audiosnap_warnings(<target>...).
function(audiosnap_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      $<$<BOOL:${AUDIOSNAP_WERROR}>:-Werror>)
  endforeach()
endfunction()
