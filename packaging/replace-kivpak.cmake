# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) when scripts/package.sh makes the
# Debian package of another architecture from the native build: the staged
# tree is the native one, whose kivpak is replaced by KIVPAK_PROGRAM, that
# architecture's, stripped already. Everything else in the package is the
# same for every architecture.
if(NOT EXISTS "${KIVPAK_PROGRAM}")
  message(FATAL_ERROR "no kivpak to package at '${KIVPAK_PROGRAM}'")
endif()
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/kivpak")
if(NOT EXISTS "${staged}")
  message(FATAL_ERROR "the staged tree has no kivpak at '${staged}'")
endif()
file(COPY_FILE "${KIVPAK_PROGRAM}" "${staged}")
