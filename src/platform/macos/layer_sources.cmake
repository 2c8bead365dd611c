# The macOS layer's sources, shared by the shipped build (this directory's CMakeLists.txt, on
# Apple) and the test build against the stand-in platform headers under tests/macos-standin/.
set(AUDIOSNAP_MACOS_LAYER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/autorelease_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cf_bundle_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cf_string_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_audio_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hal_notifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info_plist_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pid_path_process_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform.cpp)
