# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a file includes from a layer above its own, or when a page includes another group's page.
#   cmake -DSOURCE_DIR=<repository> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
# The layers, bottom first; folders on one line are beside each other and do not include one another. The update
# library sits with the front ends: it is a product of its own on top of core/update and core/devices.
set(layers
    "core/platform"
    "core/base"
    "core/comm,core/update"
    "core/devices,core/firmware"
    "core/report,core/search"
    "core/acceptance"
    "app,tools,sim,updatelib"
    "tests,bench,fuzz")
# The main window may include every page: it creates them. Paths relative to the repository.
set(page_hosts "^app/window/" "^app/shell/MainForm\\.(h|cpp)$" "^app/shell/ProjectCommands\\.cpp$" "^app/main\\.cpp$")
# Pages that still reach another group's page directly, "including file>included page". They go as the pages get
# their host interface; remove an entry once its include is gone (the check lists entries that no longer occur).
set(allowed_page_includes
    "app/search/SearchListForm.cpp>app/firmware/FirmwareRecoverForm.h"
    "app/search/SearchListForm.cpp>app/firmware/FirmwareUpgradeForm.h"
    "app/view/ViewForm.cpp>app/shell/MenuForm.h")

set(level 0)
foreach(line IN LISTS layers)
  string(REPLACE "," ";" folders "${line}")
  foreach(folder IN LISTS folders)
    set(level_of_${folder} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

# The layer folder of a path relative to the repository ("core/comm", "app"), or "" when it is in none.
function(layer_folder path out)
  set(folder "")
  if(path MATCHES "^(core/[A-Za-z0-9_]+)/")
    set(folder ${CMAKE_MATCH_1})
  elseif(path MATCHES "^([A-Za-z0-9_]+)/")
    set(folder ${CMAKE_MATCH_1})
  endif()
  if(NOT DEFINED level_of_${folder})
    set(folder "")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

set(files)
foreach(top core app tools sim updatelib)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*.h ${SOURCE_DIR}/${top}/*.hpp
       ${SOURCE_DIR}/${top}/*.c ${SOURCE_DIR}/${top}/*.cpp)
  list(APPEND files ${found})
endforeach()

set(bad)
set(used_allowances)
foreach(file IN LISTS files)
  layer_folder(${file} own)
  if(own STREQUAL "")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${include}")
    layer_folder(${target} theirs)
    if(theirs STREQUAL "")
      continue()
    endif()
    if(NOT theirs STREQUAL own AND NOT level_of_${theirs} LESS level_of_${own})
      list(APPEND bad "${file} includes ${target} (${theirs} is not below ${own})")
    endif()
    # A page is a form of a page group; the main window is not one of them.
    if(file MATCHES "^app/([A-Za-z0-9_]+)/" AND target MATCHES "^app/([A-Za-z0-9_]+)/([A-Za-z0-9_]+)Form\\.h$")
      set(their_group ${CMAKE_MATCH_1})
      set(their_form ${CMAKE_MATCH_2})
      string(REGEX MATCH "^app/([A-Za-z0-9_]+)/" ignored "${file}")
      set(own_group ${CMAKE_MATCH_1})
      set(host FALSE)
      foreach(pattern IN LISTS page_hosts)
        if(file MATCHES "${pattern}")
          set(host TRUE)
        endif()
      endforeach()
      if(NOT host AND NOT own_group STREQUAL their_group AND NOT their_form STREQUAL "Main")
        if("${file}>${target}" IN_LIST allowed_page_includes)
          list(APPEND used_allowances "${file}>${target}")
        else()
          list(APPEND bad "${file} includes the page ${target} of another group")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

foreach(entry IN LISTS allowed_page_includes)
  if(NOT entry IN_LIST used_allowances)
    message(STATUS "no longer needed, remove it from the allowance list: ${entry}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "Includes across layers:\n${text}")
endif()
message(STATUS "every include keeps to its layer (${CMAKE_CURRENT_LIST_FILE})")
