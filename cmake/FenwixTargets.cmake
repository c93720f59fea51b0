# One helper makes every module library and one every test binary, so that
# warnings, include roots and sanitizer flags are set in exactly one place.

set(FENWIX_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports maybe-uninitialized falsely inside std::variant moves in coroutine frames.
    list(APPEND FENWIX_WARNINGS -Wno-maybe-uninitialized)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/FenwixPrecompiled.cmake)

# fenwix_module(<Name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(fenwix_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${FENWIX_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(PkgConfig::WEBKIT IN_LIST ARG_PUBLIC_DEPS OR PkgConfig::WEBKIT IN_LIST ARG_PRIVATE_DEPS OR
       PkgConfig::GTKMM IN_LIST ARG_PUBLIC_DEPS OR PkgConfig::GTKMM IN_LIST ARG_PRIVATE_DEPS)
        fenwix_precompiled(${name} GUI)
    else()
        fenwix_precompiled(${name})
    endif()
endfunction()

# fenwix_test(<Name> SOURCES ... DEPS ... [LABELS ...] [DISPLAY] [SERIAL])
# DISPLAY marks tests that need an X display and a session bus; the test
# command runs those under xvfb-run and dbus-run-session. SERIAL keeps other
# tests from running beside them: tests that type through the X server need
# the display's one input focus to themselves.
function(fenwix_test name)
    cmake_parse_arguments(ARG "DISPLAY;SERIAL" "" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${FENWIX_WARNINGS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
    if(FENWIX_UNITY_TESTS)
        # A test binary's sources compile as a few combined files: most of
        # their time goes to the same GoogleTest and toolkit headers.
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
        # A source that includes Xlib compiles on its own: Xlib's macros
        # (Bool, None, Status) would break the sources combined after it.
        foreach(source IN LISTS ARG_SOURCES)
            get_filename_component(path ${source} ABSOLUTE)
            file(STRINGS ${path} xlib REGEX "^#include <(gdk/x11/gdkx\\.h|X11/)")
            if(xlib)
                set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            # g++ takes a combined file's fixtures for a header's and warns of their linkage.
            target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
    set(labels ${ARG_LABELS})
    if(ARG_DISPLAY)
        fenwix_precompiled(${name} GUI TEST)
        list(APPEND labels display)
    else()
        fenwix_precompiled(${name} TEST)
        list(APPEND labels unit)
    endif()
    set(serial FALSE)
    if(ARG_SERIAL)
        set(serial TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${labels}" TIMEOUT 120 RUN_SERIAL ${serial}
        ENVIRONMENT "FENWIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
