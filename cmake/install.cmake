# What cmake --install lays out, in the GNU layout under the prefix.
#
# The tools and their manual pages form the "tools" component, the tools' Debian package. The
# records library, its public headers and its CMake package form the "development" component,
# the development package, for hosts that read the tool's lines:
#   find_package(audiosnap REQUIRED)
#   target_link_libraries(host PRIVATE audiosnap::records)
# The release archive holds both.
include(CMakePackageConfigHelpers)

install(TARGETS audiosnap audiosnap-read RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES
  ${PROJECT_SOURCE_DIR}/man/audiosnap.1
  ${PROJECT_SOURCE_DIR}/man/audiosnap-read.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# The headers are the library's PUBLIC_HEADER set (src/CMakeLists.txt), not the whole folder.
set_target_properties(audiosnap_records PROPERTIES EXPORT_NAME records)
install(TARGETS audiosnap_records EXPORT audiosnapTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/audiosnap/records COMPONENT development)

set(audiosnap_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/audiosnap)
install(EXPORT audiosnapTargets NAMESPACE audiosnap:: DESTINATION ${audiosnap_package_dir}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/audiosnapConfig.cmake.in
  ${PROJECT_BINARY_DIR}/audiosnapConfig.cmake INSTALL_DESTINATION ${audiosnap_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/audiosnapConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/audiosnapConfig.cmake
  ${PROJECT_BINARY_DIR}/audiosnapConfigVersion.cmake DESTINATION ${audiosnap_package_dir}
  COMPONENT development)
