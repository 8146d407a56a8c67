# Installing the programs so that an installed tree may be staged or moved.
include(GNUInstallDirs)

# inkband_install_program(TARGET DESTINATION COMPONENT): installs the program
# to DESTINATION (below the install prefix when relative) with a RUNPATH
# relative to its own place ($ORIGIN/...) that leads to the library
# directory, so that it loads the libinkband installed beside it, under
# whatever prefix or DESTDIR the tree lands.
function(inkband_install_program target destination component)
  if(IS_ABSOLUTE "${destination}")
    set(from "${destination}")
    set(to "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    # Both below the same prefix: the prefix itself does not matter.
    set(from "/prefix/${destination}")
    set(to "/prefix/${CMAKE_INSTALL_LIBDIR}")
  endif()
  file(RELATIVE_PATH up "${from}" "${to}")
  if(up STREQUAL "")
    set(rpath "$ORIGIN")
  else()
    set(rpath "$ORIGIN/${up}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT ${component})
endfunction()
