# Shared build helpers. Every folder under src/ is one static library; tests and
# benchmarks register through the functions below so that flags stay uniform.

set(KL_WARNINGS -Wall -Wextra -Wpedantic)
if(KEYLOOMS_WERROR)
  list(APPEND KL_WARNINGS -Werror)
endif()

# kl_add_folders([TESTS]) adds src/<folder> (or, with TESTS, tests/<folder>) for each
# folder of KL_FOLDERS. A listed folder without a CMakeLists.txt stops the configuration;
# folders without tests are reported.
function(kl_add_folders)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  set(untested)
  foreach(dir IN LISTS KL_FOLDERS)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "src/${dir} is listed in KL_FOLDERS but has no CMakeLists.txt")
    endif()
    if(NOT ARG_TESTS)
      add_subdirectory(${dir})
    elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    else()
      list(APPEND untested ${dir})
    endif()
  endforeach()
  if(ARG_TESTS AND untested)
    list(JOIN untested ", " untested)
    message(STATUS "Folders without tests of their own: ${untested}")
  endif()
endfunction()

# kl_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(kl_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${KL_WARNINGS})
  # Every library may use the header-only base (Error, UniqueFd, SharedService).
  target_link_libraries(${name} PUBLIC kl_base ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# kl_test(<name> SOURCES ... [LIBS ...] [GUI] [ENV ...] [TIMEOUT s])
# Links GoogleTest, tests/support and a main that creates a QCoreApplication
# (or, with GUI, an offscreen QApplication), and registers the cases with CTest.
function(kl_test name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KL_WARNINGS})
  set(env ${ARG_ENV})
  if(ARG_GUI)
    set(test_main kl_test_main_gui)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  else()
    set(test_main kl_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kl_test_support ${test_main} GTest::gtest GTest::gmock)
  set_property(TARGET ${name} PROPERTY KL_TEST_LIBS ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY KL_TESTS ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# kl_bench(<name> SOURCES ... [LIBS ...])
function(kl_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  # What the benchmarks share (their menu trees) lies in bench/.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# kl_fuzzer(<name> SOURCES ... [LIBS ...]) builds only with KEYLOOMS_BUILD_FUZZ (clang).
# The libraries of ours it links are compiled with coverage instrumentation and
# AddressSanitizer, so that coverage inside them guides the fuzzer.
set(KL_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
function(kl_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KEYLOOMS_BUILD_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  _kl_link_closure(closure ${ARG_LIBS})
  foreach(lib IN LISTS closure)
    get_target_property(type ${lib} TYPE)
    get_target_property(done ${lib} KL_FUZZ_INSTRUMENTED)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT done)
      target_compile_options(${lib} PRIVATE ${KL_FUZZ_FLAGS})
      # Whatever links an instrumented library needs the sanitizer runtime.
      target_link_options(${lib} INTERFACE -fsanitize=address)
      set_property(TARGET ${lib} PROPERTY KL_FUZZ_INSTRUMENTED ON)
    endif()
  endforeach()
endfunction()

# _kl_link_closure(<out> target...) sets <out> to the given targets of ours (kl_*) and
# every kl_* target they link, directly or through others.
function(_kl_link_closure out)
  set(seen)
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue lib)
    if(NOT TARGET ${lib} OR NOT lib MATCHES "^kl_" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(type ${lib} TYPE)
    set(deps)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${lib} LINK_LIBRARIES)
    endif()
    get_target_property(interface_deps ${lib} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS deps interface_deps)
      if(dep MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(dep ${CMAKE_MATCH_1})
      endif()
      list(APPEND queue ${dep})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# kl_check_test_links() runs once every target exists: a test links the library it
# tests (the first kl_* library of its LIBS), libraries that one already depends on, and
# test support (kl_test_*), nothing else of ours.
function(kl_check_test_links)
  get_property(tests GLOBAL PROPERTY KL_TESTS)
  foreach(test IN LISTS tests)
    get_target_property(libs ${test} KL_TEST_LIBS)
    set(tested)
    set(allowed)
    foreach(lib IN LISTS libs)
      if(lib MATCHES "^kl_test_")
        _kl_link_closure(support ${lib})
        list(APPEND allowed ${support})
      elseif(lib MATCHES "^kl_" AND NOT tested)
        set(tested ${lib})
        _kl_link_closure(closure ${lib})
        list(APPEND allowed ${closure})
      endif()
    endforeach()
    foreach(lib IN LISTS libs)
      if(lib MATCHES "^kl_" AND NOT lib IN_LIST allowed)
        message(FATAL_ERROR "${test} links ${lib}, which is neither the library it tests (${tested}) "
          "nor one that library depends on; shared test helpers belong in tests/support")
      endif()
    endforeach()
  endforeach()
endfunction()

# kl_include_fragments() includes every *.cmake file of the current folder, in name
# order. Folders that several people extend at once (store, the installer) keep one
# fragment per feature instead of one shared list.
macro(kl_include_fragments)
  file(GLOB _kl_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _kl_fragments)
  foreach(_kl_fragment IN LISTS _kl_fragments)
    include(${_kl_fragment})
  endforeach()
endmacro()
