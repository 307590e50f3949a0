# The Debian package, built by scripts/package.sh with CPack's DEB generator: the program
# in /usr/bin, its manual page compressed in /usr/share/man/man1, the license in Debian's
# copyright format and a changelog in /usr/share/doc/prata. The dependencies are worked
# out from the linked libraries by dpkg-shlibdeps, the version is the project's.
# Only a build configured with PRATA_PACKAGE installs this layout; a plain install
# keeps the manual page as it stands in man/.

set(PRATA_MAINTAINER "The prata developers <prata-developers@users.noreply.invalid>"
    CACHE STRING "The package's maintainer, a name and an address")

if(PRATA_PACKAGE)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME}")
  set(package_dir "${CMAKE_CURRENT_BINARY_DIR}/debian")

  # The license in the machine-readable copyright format: the MIT license is the one
  # Debian calls Expat; its text stands indented, an empty line as " .".
  file(READ "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" license_text)
  string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" license_terms "${license_text}")
  string(REGEX REPLACE "\n+$" "" license_terms "${license_terms}")
  string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
  string(REPLACE "\n" "\n " license_terms "${license_terms}")
  file(WRITE "${package_dir}/copyright"
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: ${PROJECT_NAME}\n"
       "\n"
       "Files: *\n"
       "Copyright: 2026 The prata developers\n"
       "License: Expat\n"
       " ${license_terms}\n")

  # A changelog of one entry for this version; its date is SOURCE_DATE_EPOCH's when set.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE "${package_dir}/changelog"
       "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n"
       "\n"
       "  * Version ${PROJECT_VERSION}.\n"
       "\n"
       " -- ${PRATA_MAINTAINER}  ${changelog_date}\n")

  # Compressed without a name or a time inside, so that the same sources give the same
  # bytes.
  set(compressed "${package_dir}/prata.1.gz" "${package_dir}/changelog.gz")
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\" && \"$1\" -9nc \"$4\" > \"$5\"" sh
            "${GZIP_PROGRAM}" "${CMAKE_CURRENT_SOURCE_DIR}/man/prata.1" "${package_dir}/prata.1.gz"
            "${package_dir}/changelog" "${package_dir}/changelog.gz"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/man/prata.1" "${package_dir}/changelog"
    VERBATIM)
  add_custom_target(package_files ALL DEPENDS ${compressed})

  # Stripped as Debian's own tools strip: the compiler's notes go too.
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                  --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/prata\"
                  COMMAND_ERROR_IS_FATAL ANY)")
  install(FILES "${package_dir}/prata.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${package_dir}/copyright" "${package_dir}/changelog.gz" DESTINATION "${doc_dir}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "The prata developers")
set(CPACK_PACKAGE_CONTACT "${PRATA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "You type sentences; it learns them and answers with sentences of its own,\n"
    "made by recombining what it has learned. It learns every three consecutive\n"
    "words of each line, counting how often it has seen each, and which of your\n"
    "lines followed which of its replies. It talks in whatever language it is\n"
    "taught; its own few messages are in Swedish. Its knowledge is kept in\n"
    "language.txt in the working directory; prata --learn teaches it a whole\n"
    "text, and prata --stats shows what it knows.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_DEBIAN_PACKAGE_LICENSE "MIT")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PRATA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
