# Where `cmake --install` puts things (GNUInstallDirs), and how the installed
# programs and libraries find the SDK's own libraries: relative to themselves
# ($ORIGIN), so an installed tree works wherever it is put and nothing in it
# points into the build tree. A system library folder needs no path at all.
# Included before the targets are made: they take CMAKE_INSTALL_RPATH.
include(GNUInstallDirs)

set(CMAKE_INSTALL_RPATH_USE_LINK_PATH OFF)
list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" zmt_libdir_is_system)
if(zmt_libdir_is_system EQUAL -1)
  file(RELATIVE_PATH zmt_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  # Programs; the libraries get $ORIGIN (cmake/ZmtPackage.cmake).
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${zmt_bin_to_lib}")
  set(ZMT_LIBRARY_INSTALL_RPATH "$ORIGIN")
else()
  set(CMAKE_INSTALL_RPATH "")
  set(ZMT_LIBRARY_INSTALL_RPATH "")
endif()
