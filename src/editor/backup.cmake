# Backups and request files: the controller's export, import and request operations.
list(APPEND KL_EDITOR_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/KLXShortcutsViewController+Backup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/KLXShortcutsViewController+Request.cpp)
list(APPEND KL_EDITOR_LIBS kl_backup kl_base kl_platform_files kl_frameworks_recorder)
