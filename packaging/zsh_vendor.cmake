# Run by cpack before it packs: the zsh completion goes where Debian's zsh looks for a
# package's own, not in site-functions, which is the local administrator's.
file(GLOB_RECURSE found "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/_quorvane")
list(FILTER found INCLUDE REGEX "/zsh/site-functions/_quorvane$")
if(NOT found)
  message(FATAL_ERROR "no zsh completion in ${CPACK_TEMPORARY_INSTALL_DIRECTORY} to move")
endif()
foreach(file ${found})
  get_filename_component(site ${file} DIRECTORY)
  get_filename_component(zsh ${site} DIRECTORY)
  file(MAKE_DIRECTORY ${zsh}/vendor-completions)
  file(RENAME ${file} ${zsh}/vendor-completions/_quorvane)
  file(REMOVE_RECURSE ${site})
endforeach()
