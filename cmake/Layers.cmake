# One static library per source folder, linked one way only.
#
#   tervo_layer(<target> FOLDER <folder under src/> [PATTERN <glob>] [EXCLUDE <glob>]
#               [LINKS <targets>...] [PRIVATE_LINKS <targets>...])
#
# The target takes every .cpp and .h of its folder (found again at build time, so a file added
# to the folder joins its target without a CMake edit). PATTERN keeps only the files whose names
# match, EXCLUDE drops them (one folder can hold two layers: channels/ holds the decoder service
# mh264_* under the channels themselves).
#
# Headers are reached through a staging folder in the build tree, <build>/layers/<target>/, that
# holds a symbolic link to the target's own folder only (or to its matching headers). A target's
# include path is its own staging folder plus those of the targets it links, so a header of a
# layer that is not linked below is not reachable: `#include "ui/X.h"` in a core file fails to
# compile. Sources keep the `#include "core/X.h"` form.
#
# A folder with no source file gives an interface target that passes on its links, so a layer can
# be linked before its folder has anything in it.

set(TERVO_LAYER_STAGE ${CMAKE_BINARY_DIR}/layers)

# Makes `link` a symbolic link to `target`, replacing a stale link (never a real file or folder).
function(_tervo_stage_link target link)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} old)
    if(old STREQUAL target)
      return()
    endif()
    file(REMOVE ${link})
  elseif(EXISTS ${link})
    message(FATAL_ERROR "${link} is in the way of a layer's staging link")
  endif()
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

function(tervo_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "FOLDER;PATTERN;EXCLUDE" "LINKS;PRIVATE_LINKS")
  if(NOT L_PATTERN)
    set(L_PATTERN "*")
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/src/${L_FOLDER})
  set(stage ${TERVO_LAYER_STAGE}/${target})

  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/${L_PATTERN}.cpp ${dir}/${L_PATTERN}.h)
  if(L_EXCLUDE)
    file(GLOB_RECURSE excluded CONFIGURE_DEPENDS ${dir}/${L_EXCLUDE}.cpp ${dir}/${L_EXCLUDE}.h)
    if(excluded)
      list(REMOVE_ITEM files ${excluded})
    endif()
  endif()
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(headers ${files})
  list(FILTER headers INCLUDE REGEX "\\.h$")

  # The staging folder: the whole folder, or (with a PATTERN) one link per matching header.
  if(files)
    if(L_PATTERN STREQUAL "*")
      _tervo_stage_link(${dir} ${stage}/${L_FOLDER})
    else()
      set(wanted "")
      foreach(h ${headers})
        file(RELATIVE_PATH rel ${dir} ${h})
        _tervo_stage_link(${h} ${stage}/${L_FOLDER}/${rel})
        list(APPEND wanted ${stage}/${L_FOLDER}/${rel})
      endforeach()
      # Links of headers that were removed from the folder.
      file(GLOB_RECURSE present LIST_DIRECTORIES false ${stage}/${L_FOLDER}/*)
      foreach(p ${present})
        if(IS_SYMLINK ${p} AND NOT p IN_LIST wanted)
          file(REMOVE ${p})
        endif()
      endforeach()
    endif()
  endif()

  if(sources)
    add_library(${target} STATIC ${files})
    target_include_directories(${target} PUBLIC ${stage})
    target_link_libraries(${target} PUBLIC ${L_LINKS} PRIVATE ${L_PRIVATE_LINKS})
  else()
    add_library(${target} INTERFACE ${files})
    if(headers)
      target_include_directories(${target} INTERFACE ${stage})
    endif()
    target_link_libraries(${target} INTERFACE ${L_LINKS})
  endif()
endfunction()
