# SPDX-License-Identifier: GPL-3.0-or-later
# What is installed, and the Debian package made of it (`cmake --build build --target package`).
#
# The programs find their resource library, update library, language files and device description beside
# themselves, so all of them live together in /usr/lib/vekcfg; /usr/bin holds links to the three programs.
# Tests, benchmarks, the demo firmware packages and the build-time tools are not installed.

set(VEK_PKG_DIR lib/vekcfg)
set(VEK_PKG_SOURCE ${CMAKE_SOURCE_DIR}/resources/package)
set(VEK_PKG_STAGE ${CMAKE_BINARY_DIR}/package-files)
set(VEK_APPSTREAM_ID example.vek_energy.vekcfg)
set(VEK_PKG_CONTACT "Vek <support@vek-energy.example>")

set(vek_programs)
foreach(t VekCfg vekcfg-cli veksim)
  if(TARGET ${t})
    list(APPEND vek_programs ${t})
  endif()
endforeach()
install(TARGETS ${vek_programs} RUNTIME DESTINATION ${VEK_PKG_DIR})
if(TARGET VekCfgU)
  install(TARGETS VekCfgU LIBRARY DESTINATION ${VEK_PKG_DIR})
endif()
install(FILES ${VEK_BIN_DIR}/VekCfgR.so DESTINATION ${VEK_PKG_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/lang/ DESTINATION ${VEK_PKG_DIR}/Language FILES_MATCHING PATTERN "*.xml")
install(FILES ${CMAKE_SOURCE_DIR}/resources/Ravel/DeviceDescription.xml DESTINATION ${VEK_PKG_DIR}/Ravel)
# veksim looks for its device profiles in "sim/profiles" beside itself; the example scenarios come along.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/sim/profiles ${CMAKE_SOURCE_DIR}/sim/scenarios DESTINATION ${VEK_PKG_DIR}/sim)

# Links in /usr/bin, made here as relative links and installed as links.
file(MAKE_DIRECTORY ${VEK_PKG_STAGE}/bin)
foreach(t IN LISTS vek_programs)
  file(CREATE_LINK ../${VEK_PKG_DIR}/${t} ${VEK_PKG_STAGE}/bin/${t} SYMBOLIC)
  install(FILES ${VEK_PKG_STAGE}/bin/${t} DESTINATION bin)
endforeach()

# Desktop entry, AppStream metainfo, icon (the drawing, and pictures of it in the usual sizes).
if(TARGET VekCfg)
  # The release date of the metainfo and the changelog: the last commit's, so a rebuild gives the same package.
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE vek_release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR vek_release_epoch STREQUAL "")
    string(TIMESTAMP vek_release_epoch "%s" UTC)
  endif()
  set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${vek_release_epoch})
  string(TIMESTAMP VEK_RELEASE_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP VEK_RELEASE_STAMP "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

  install(FILES ${VEK_PKG_SOURCE}/${VEK_APPSTREAM_ID}.desktop DESTINATION share/applications)
  configure_file(${VEK_PKG_SOURCE}/${VEK_APPSTREAM_ID}.metainfo.xml ${VEK_PKG_STAGE}/${VEK_APPSTREAM_ID}.metainfo.xml
                 @ONLY)
  install(FILES ${VEK_PKG_STAGE}/${VEK_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo)
  install(FILES ${VEK_PKG_SOURCE}/vekcfg.svg DESTINATION share/icons/hicolor/scalable/apps)
  find_program(VEK_RSVG_CONVERT rsvg-convert)
  if(VEK_RSVG_CONVERT)
    set(icons)
    foreach(size 16 24 32 48 64 128 256)
      set(png ${VEK_PKG_STAGE}/icons/${size}x${size}/vekcfg.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${VEK_PKG_STAGE}/icons/${size}x${size}
        COMMAND ${VEK_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${VEK_PKG_SOURCE}/vekcfg.svg
        DEPENDS ${VEK_PKG_SOURCE}/vekcfg.svg
        VERBATIM)
      list(APPEND icons ${png})
      install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(VekIcons ALL DEPENDS ${icons})
  else()
    message(STATUS "rsvg-convert not found: the package carries the icon as SVG only (scripts/setup-deps installs it)")
  endif()
endif()

# Manual pages, compressed as Debian wants them (gzip -9n: no name, no time stamp).
file(GLOB vek_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/man/*.1)
set(vek_docs)
foreach(page IN LISTS vek_man_pages)
  get_filename_component(name ${page} NAME)
  set(gz ${VEK_PKG_STAGE}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VEK_PKG_STAGE}/man
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${page} ${gz}
    DEPENDS ${page}
    VERBATIM)
  list(APPEND vek_docs ${gz})
  install(FILES ${gz} DESTINATION share/man/man1)
endforeach()

# Copyright and changelog in the package's documentation folder.
set(VEK_PKG_NAME vekcfg)
set(VEK_PKG_VERSION ${PROJECT_VERSION})
set(VEK_PKG_RELEASE 1)
if(NOT DEFINED VEK_RELEASE_STAMP)
  string(TIMESTAMP VEK_RELEASE_STAMP "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
file(WRITE ${VEK_PKG_STAGE}/changelog.Debian
  "${VEK_PKG_NAME} (${VEK_PKG_VERSION}-${VEK_PKG_RELEASE}) unstable; urgency=medium\n\n"
  "  * Vek configurator ${VEK_PKG_VERSION} (build revision ${VEK_REVISION}).\n\n"
  " -- ${VEK_PKG_CONTACT}  ${VEK_RELEASE_STAMP}\n")
add_custom_command(OUTPUT ${VEK_PKG_STAGE}/changelog.Debian.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${VEK_PKG_STAGE}/changelog.Debian ${VEK_PKG_STAGE}/changelog.Debian.gz
  DEPENDS ${VEK_PKG_STAGE}/changelog.Debian
  VERBATIM)
list(APPEND vek_docs ${VEK_PKG_STAGE}/changelog.Debian.gz)
add_custom_target(VekPackageDocs ALL DEPENDS ${vek_docs})
install(FILES ${VEK_PKG_SOURCE}/copyright ${VEK_PKG_STAGE}/changelog.Debian.gz DESTINATION share/doc/${VEK_PKG_NAME})
install(FILES ${VEK_PKG_SOURCE}/lintian-overrides DESTINATION share/lintian/overrides RENAME ${VEK_PKG_NAME})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VEK_PKG_NAME})
set(CPACK_PACKAGE_VERSION ${VEK_PKG_VERSION})
set(CPACK_PACKAGE_CONTACT ${VEK_PKG_CONTACT})
set(CPACK_PACKAGE_VENDOR Vek)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VEK_PKG_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEK_PKG_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vek-energy.example/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configurator for Vek energy meters on field buses")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop program for the installers and service staff of Vek energy meters,
pulse counters and measuring modules: it searches Modbus RTU, Modbus TCP,
M-Bus and BACnet MS/TP lines for devices, configures them, shows live
measurements, upgrades their firmware and keeps an installation as an XML
project with a report workbook.
.
The package also holds vekcfg-cli, which searches a line from scripts, and
veksim, a simulator of Vek devices for training and tests.")
# Libraries from the programs' links. Qt's own translations show the system dialogs in the chosen language;
# LibreOffice's converter is needed only to save a report as ".xls"; the report names Calibri, whose metrics Carlito has.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-crosextra-carlito")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-calc-nogui | libreoffice-calc")
include(CPack)
