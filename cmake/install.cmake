# Hosts link the records library to read the tool's lines:
#   find_package(audiosnap REQUIRED)
#   target_link_libraries(host PRIVATE audiosnap::records)
# Installs the library, its headers and the package files; the tools and their manual pages
# install beside them (the "tools" component).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(audiosnap_records PROPERTIES EXPORT_NAME records)
install(TARGETS audiosnap_records EXPORT audiosnapTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/records/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/audiosnap/records
  FILES_MATCHING PATTERN "*.h")

set(audiosnap_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/audiosnap)
install(EXPORT audiosnapTargets NAMESPACE audiosnap:: DESTINATION ${audiosnap_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/audiosnapConfig.cmake.in
  ${PROJECT_BINARY_DIR}/audiosnapConfig.cmake INSTALL_DESTINATION ${audiosnap_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/audiosnapConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/audiosnapConfig.cmake
  ${PROJECT_BINARY_DIR}/audiosnapConfigVersion.cmake DESTINATION ${audiosnap_package_dir})
