# SPDX-License-Identifier: GPL-3.0-or-later
# Build revision: the number of commits, so every build of main carries a growing number.
execute_process(COMMAND git rev-list --count HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE VEK_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _vek_rev_rc ERROR_QUIET)
if(NOT _vek_rev_rc EQUAL 0 OR VEK_REVISION STREQUAL "")
  set(VEK_REVISION 0)
endif()

find_program(VEK_OBJCOPY NAMES objcopy REQUIRED)

# Writes the version section (key=value lines) into a program or library after linking.
# Extra "key=value" pairs may follow the internal name.
function(vek_add_version_info target internal_name)
  set(text "FixedFileVersion=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0\n")
  string(APPEND text "FixedProductVersion=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0\n")
  string(APPEND text "ProductRevision=${VEK_REVISION}\n")
  string(APPEND text "InternalName=${internal_name}\n")
  string(APPEND text "ProductName=Vek configurator\n")
  string(APPEND text "CompanyName=Vek\n")
  foreach(pair IN LISTS ARGN)
    string(APPEND text "${pair}\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}.vekversion)
  file(WRITE ${file} "${text}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VEK_OBJCOPY} --remove-section .vekversion --add-section .vekversion=${file}
            --set-section-flags .vekversion=noload,readonly $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
