# What `cmake --install` puts where, and the Debian package built from it
# (`cpack -G DEB` in a build tree, or `make deb`): the program, its manual
# page, its bash completion and the copyright file.
include(GNUInstallDirs)

set(KRV99_MAINTAINER "krv99 maintainers <maintainers@krv99.invalid>")

# Manual pages and changelogs are installed gzip-compressed, without a time
# stamp (-n), as Debian policy asks.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(krv99_man_gz ${PROJECT_BINARY_DIR}/packaging/krv99.1.gz)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(krv99_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${krv99_man_gz}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/krv99.1 > ${krv99_man_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/krv99.1
  VERBATIM)
add_custom_command(
  OUTPUT ${krv99_changelog_gz}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog > ${krv99_changelog_gz}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(krv99_docs ALL DEPENDS ${krv99_man_gz} ${krv99_changelog_gz})
add_dependencies(krv99 krv99_docs)

# Installing and packaging take what the program's target built; they need not
# build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(FILES ${krv99_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/krv99.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME krv99)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${krv99_changelog_gz}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The offline page, where the build made it (make deb does; a build without
# the WebAssembly toolchain has none to install).
if(KRV99_PAGE_BUILT)
  install(FILES ${PROJECT_BINARY_DIR}/krv99.html DESTINATION ${CMAKE_INSTALL_DATADIR}/krv99 OPTIONAL)
endif()

set(CPACK_PACKAGE_NAME krv99)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KRV99_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "derive a word mnemonic from a memorised Master Secret")
set(CPACK_PACKAGE_DESCRIPTION
  "krv99 turns a memorised Master Secret and an optional passphrase into a word
mnemonic, deterministically: the same inputs always give the same words, so
the Master Secret is the backup and no mnemonic is stored. Two schemes: KRV-99
(9 to 99 words; HKDF-SHA256, Argon2id over 256 MiB) and BIP-39 (12 or 24
words with checksum). It runs in a terminal or as a local web service.")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bash completion it installs is loaded only by bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Reproducible archives: one compression thread (the output of several
# depends on their number); CPack takes the members' times from
# SOURCE_DATE_EPOCH (`make deb` sets it to the last commit's time) and
# writes them owned by root, in sorted order;
set(CPACK_THREADS 1)
# and folders whose modes do not depend on the builder's umask: mkdir cuts
# the modes asked for here by the umask, so they are set again before packing.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/folder-modes.cmake)
include(CPack)
