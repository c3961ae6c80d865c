# Copies the program folder's own files next to the executable. The settings files in Ini
# are the operator's once they exist: they are copied only when missing.
file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*")
foreach(f ${files})
  set(dst "${DST}/${f}")
  if(f MATCHES "^Ini/" AND EXISTS "${dst}")
    continue()
  endif()
  get_filename_component(dir "${dst}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${SRC}/${f}" "${dst}" ONLY_IF_DIFFERENT)
endforeach()
