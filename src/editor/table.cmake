# The shortcuts table's part of the controller: cells, recorders, title completion and
# the permission gates of editing.
list(APPEND KL_EDITOR_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/KLXShortcutsViewController+Table.cpp)
list(APPEND KL_EDITOR_LIBS kl_editor_views kl_editor_completion kl_frameworks_recorder kl_platform_log)
