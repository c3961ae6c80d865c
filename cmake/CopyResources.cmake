# Copies the program folder's own files next to the executable. The settings files in Ini
# are the operator's once they exist: they are copied only when missing. The Ini folder and its
# files (settings, scenario files, drive table) are for the station's user only.
file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*")
foreach(f ${files})
  set(dst "${DST}/${f}")
  if(f MATCHES "^Ini/" AND EXISTS "${dst}")
    continue()
  endif()
  get_filename_component(dir "${dst}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${SRC}/${f}" "${dst}" ONLY_IF_DIFFERENT)
  if(f MATCHES "^Ini/")
    file(CHMOD "${dst}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
endforeach()
if(EXISTS "${DST}/Ini")
  file(CHMOD "${DST}/Ini" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()
