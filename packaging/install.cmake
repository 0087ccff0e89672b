# What `make install` puts in place and `make deb` packs: one set of rules for both.
include(GNUInstallDirs)

# The man page and the changelog are compressed the way man and the package tools
# expect (best compression, no name or time stamp, so the same sources give the same
# bytes); the man page carries the version the program prints.
set(QV_MAN_PAGE ${CMAKE_BINARY_DIR}/quorvane.1)
configure_file(${CMAKE_SOURCE_DIR}/man/quorvane.1.in ${QV_MAN_PAGE} @ONLY)
set(QV_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${QV_MAN_PAGE}.gz
  COMMAND gzip -9nkf ${QV_MAN_PAGE}
  DEPENDS ${QV_MAN_PAGE}
  VERBATIM)
add_custom_command(
  OUTPUT ${QV_DOC_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_DOC_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog ${QV_DOC_DIR}/changelog
  COMMAND gzip -9nf ${QV_DOC_DIR}/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(quorvane_docs ALL DEPENDS ${QV_MAN_PAGE}.gz ${QV_DOC_DIR}/changelog.gz)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QV_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${QV_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Shell completion: bash's where bash-completion loads it on demand (never the obsolete
# /etc/bash_completion.d); zsh's in the vendor directory for the package, in site-functions
# for make install.
set(QV_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
    CACHE STRING "Where the zsh completion goes, under the prefix")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completion/quorvane.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quorvane
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completion/_quorvane
        DESTINATION ${QV_ZSH_COMPLETION_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The package: the library dependencies come from the program itself (dpkg-shlibdeps),
# the version from the project's, which the program's --version prints too.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the quorvane developers")
set(QV_MAINTAINER "quorvane maintainers <maintainers@users.noreply.c-seed-2102e09c.example>"
    CACHE STRING "Who the package names as its maintainer")
set(CPACK_PACKAGE_CONTACT ${QV_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QV_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen note pad for the terminal")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "quorvane keeps a fixed number of short notes in one plain text file,\n"
    "quorvane.ini, in the current directory, and shows one note per page of an\n"
    "80 by 25 screen. Left and Right page through the notes, a printable key\n"
    "starts a new note, Enter ends it, Delete empties it and Esc saves and\n"
    "leaves. It starts at once, journals every note entered so that a killed\n"
    "pad loses none, lets two or three pads share one file, and leaves the\n"
    "terminal as it found it.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories the package makes are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The changelog's newest entry must be the version being packed.
set(CPACK_QV_CHANGELOG ${CMAKE_SOURCE_DIR}/packaging/changelog)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/check_changelog.cmake
                            ${CMAKE_SOURCE_DIR}/packaging/zsh_vendor.cmake)
include(CPack)
