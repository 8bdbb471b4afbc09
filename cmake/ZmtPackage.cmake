# The SDK as others build against it: the libraries' versions, what
# `cmake --install` puts where, the CMake package zmtengine (target
# zmt::engine, with a version file) and the pkg-config file zmtengine.pc.
# Included after every target is made.
include(CMakePackageConfigHelpers)

# libzmtengine.so.2.4.5 with SONAME libzmtengine.so.2, and links for the
# SONAME and the bare name; the same for the base and schema libraries.
set(zmt_libraries zmtengine_sdk zmtbase_sdk zmtpdu)
set_target_properties(${zmt_libraries} PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "${ZMT_LIBRARY_INSTALL_RPATH}")
install(TARGETS ${zmt_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The programs of the deployment, the bot and the client.
foreach(program zmt_roomserver_app zmt_confservice_app zmt_bot vindoro_mcu)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The public headers with the base library's, which they include, in a folder
# of their own: an installed tree compiles alone.
set(zmt_header_dir ${CMAKE_INSTALL_INCLUDEDIR}/zmtengine)
file(GLOB zmt_public_headers ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${zmt_public_headers} DESTINATION ${zmt_header_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/zmtbase/include/zmtbase DESTINATION ${zmt_header_dir}
        FILES_MATCHING PATTERN "*.h")

# find_package(zmtengine 2.4 REQUIRED): any 2.x from 2.4 on.
set(zmt_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zmtengine)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zmtengineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/zmtengineConfig.cmake
  INSTALL_DESTINATION ${zmt_package_dir}
  PATH_VARS CMAKE_INSTALL_LIBDIR zmt_header_dir)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zmtengineConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zmtengineConfig.cmake
              ${PROJECT_BINARY_DIR}/package/zmtengineConfigVersion.cmake
        DESTINATION ${zmt_package_dir})

# pkg-config: the prefix is found from the file's own place, so the tree may move.
file(RELATIVE_PATH zmt_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" zmt_pc_to_prefix "${zmt_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zmtengine.pc.in ${PROJECT_BINARY_DIR}/package/zmtengine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/zmtengine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
