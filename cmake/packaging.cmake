# Packages (scripts/package.sh): a Debian package of kivpak natively, a zip of
# both programs for Windows.
set(KIVPAK_PACKAGE_CONTACT "Kivpak Extractor developers <maintainers@kivpak.invalid>" CACHE STRING
    "Maintainer of the packages")

set(CPACK_PACKAGE_VENDOR "Kivpak Extractor")
set(CPACK_PACKAGE_CONTACT "${KIVPAK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list, extract, stream, test and mount Kivpak backups of WordPress sites")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_SOURCE_DIR}/build/packages")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "kivpak-extractor-${PROJECT_VERSION}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Text files with Windows line ends, so that every editor shows their lines.
  set(zip_texts ${CMAKE_CURRENT_BINARY_DIR}/zip-texts)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt ${zip_texts}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  foreach(text LICENSE THIRD-PARTY-NOTICES.txt)
    # Read and written as they are: the notices hold @ signs that configure_file would take.
    file(READ ${PROJECT_SOURCE_DIR}/${text} content)
    string(REPLACE "\n" "\r\n" content "${content}")
    string(REGEX REPLACE "\\.txt$" "" name ${text})
    file(WRITE ${zip_texts}/${name}.txt "${content}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${text})
  endforeach()
  install(FILES ${zip_texts}/README.txt ${zip_texts}/LICENSE.txt
          ${zip_texts}/THIRD-PARTY-NOTICES.txt DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kivpak)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies on the shared libraries kivpak links, found by dpkg-shlibdeps:
  # none for the static kivpak.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(KIVPAK_STATIC)
    # What lintian says of every static program, with the reason.
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kivpak)
  endif()
  # kivpak mount runs fusermount3 to mount and unmount as an ordinary user.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fuse3")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "kivpak reads the backups that WordPress sites make of themselves (*.kivpak,\n"
      "*.kivpak.bin) without WordPress. It lists their members, extracts all of\n"
      "them or those that glob patterns select, writes members to standard output,\n"
      "tests that every member decodes and shows a backup as a read-only folder.\n"
      "Every backup is checked as a whole before anything is written, and nothing\n"
      "lands outside the destination.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")

  # What Debian asks of every package: the copyright in its machine-readable
  # format and, for a package without a Debian revision, changelog.gz. The
  # changelog takes its version from the project; its entry's date and text
  # change with each release.
  set(debian_doc ${CMAKE_CURRENT_BINARY_DIR}/debian-doc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${debian_doc}/changelog @ONLY)
  add_custom_command(OUTPUT ${debian_doc}/changelog.gz
    COMMAND gzip -9 -n -c ${debian_doc}/changelog > ${debian_doc}/changelog.gz
    DEPENDS ${debian_doc}/changelog
    COMMENT "Compressing the package's changelog")
  add_custom_target(kivpak_changelog ALL DEPENDS ${debian_doc}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${debian_doc}/changelog.gz
          ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)
