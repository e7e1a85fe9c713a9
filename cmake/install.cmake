# What `cmake --install` puts in place: the two libraries with their SONAME,
# the header, a pkg-config file, and the programs, which find the libraries
# in ../lib beside them.
include(GNUInstallDirs)

foreach(library KivGui KivDll)
  set_target_properties(${library} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()
install(TARGETS KivGui KivDll LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/core/include/kiv_api.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(program KivWinComLine Velotune kivemu)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Written at install time, so that it names the prefix given to --install.
# A program linked with it finds the library where it was installed.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"\${prefix}/${CMAKE_INSTALL_LIBDIR}\")
  file(WRITE \"\$ENV{DESTDIR}\${libdir}/pkgconfig/kiv.pc\"
\"prefix=\${prefix}
libdir=\${libdir}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: kiv
Description: Programming library for KIV serial-port programmers
Version: ${PROJECT_VERSION}
Libs: -L\\\${libdir} -Wl,-rpath,\\\${libdir} -lKivGui
Cflags: -I\\\${includedir}
\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${libdir}/pkgconfig/kiv.pc\")
")
