# Packages (scripts/package.sh): a Debian package of kivpak natively, a zip of
# both programs for Windows.
set(KIVPAK_PACKAGE_CONTACT "Kivpak Extractor developers <maintainers@kivpak.invalid>" CACHE STRING
    "Maintainer of the packages")

set(CPACK_PACKAGE_VENDOR "Kivpak Extractor")
set(CPACK_PACKAGE_CONTACT "${KIVPAK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list, extract, stream and test Kivpak backups of WordPress sites")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_SOURCE_DIR}/build/packages")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "kivpak-extractor-${PROJECT_VERSION}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/README-windows.txt" DESTINATION .
          RENAME README.txt)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kivpak)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies on the shared libraries kivpak links, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "kivpak reads the backups that WordPress sites make of themselves (*.kivpak,\n"
      "*.kivpak.bin) without WordPress. It lists their members, extracts all of\n"
      "them or those that glob patterns select, writes members to standard output\n"
      "and tests that every member decodes. Every backup is checked as a whole\n"
      "before anything is written, and nothing lands outside the destination.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
endif()

include(CPack)
