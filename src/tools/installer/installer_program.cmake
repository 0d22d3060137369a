# The VLInstaller program: main.cpp over kl_tools_installer.
add_executable(VLInstaller ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_compile_options(VLInstaller PRIVATE ${KL_WARNINGS})
target_link_libraries(VLInstaller PRIVATE kl_tools_installer kl_platform_ipc kl_platform_log kl_platform_runtime)
# Shipped inside the application, where the updater starts it from.
set_target_properties(VLInstaller PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KL_BUNDLE_DIR}/Contents/MacOS)
