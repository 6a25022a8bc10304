# What a system install adds to the programs: a man page per program (from
# its own --help, by help2man), bash completion, the systemd units with the
# installed paths, the service's user, and a Debian package made by CPack
# (scripts/package).
find_program(HELP2MAN help2man)
set(pq640_programs pq640-collect pq640-admin pq640-sim)
set(pq640_man_descriptions
  "collect terminal logs into SQLite or PostgreSQL"
  "administer an attendance terminal"
  "simulate an attendance terminal")
if(HELP2MAN)
  set(pq640_man_pages)
  foreach(program description IN ZIP_LISTS pq640_programs pq640_man_descriptions)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --name "${description}"
              --version-string "${PROJECT_VERSION}" --output ${page} $<TARGET_FILE:${program}>
      DEPENDS ${program}
      COMMENT "man page for ${program}")
    list(APPEND pq640_man_pages ${page})
  endforeach()
  add_custom_target(pq640_man_pages ALL DEPENDS ${pq640_man_pages})
  install(FILES ${pq640_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no man pages (scripts/install-deps installs it)")
endif()

foreach(program IN LISTS pq640_programs)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/pq640-completion.bash
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${program})
endforeach()

# The units name the programs where this install puts them.
file(READ ${PROJECT_SOURCE_DIR}/collector/pq640-collect.service pq640_unit)
string(REPLACE "/usr/local/bin/" "${CMAKE_INSTALL_FULL_BINDIR}/" pq640_unit "${pq640_unit}")
string(REPLACE "file:///usr/local/share/doc/" "file://${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/" pq640_unit "${pq640_unit}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/systemd/pq640-collect.service "${pq640_unit}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/pq640-collect-serve.service.in
  ${CMAKE_CURRENT_BINARY_DIR}/systemd/pq640-collect-serve.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/pq640-collect.service
              ${CMAKE_CURRENT_BINARY_DIR}/systemd/pq640-collect-serve.service
  DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sysusers.conf DESTINATION lib/sysusers.d RENAME pq640.conf)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pq640)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "pq640 maintainers <pq640@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Attendance terminal library, admin tool, simulator and log collector")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
