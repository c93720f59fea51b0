# One helper makes every module library and one every test binary, so that
# warnings, include roots and sanitizer flags are set in exactly one place.

set(FENWIX_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports maybe-uninitialized falsely inside std::variant moves in coroutine frames.
    list(APPEND FENWIX_WARNINGS -Wno-maybe-uninitialized)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/FenwixPrecompiled.cmake)

# fenwix_unity(<target> [MODULE] SOURCES <sources...>): <target>'s sources
# compile as a few combined files, most of their time going to the same
# library headers.
function(fenwix_unity target)
    cmake_parse_arguments(ARG "MODULE" "" "SOURCES" ${ARGN})
    if(NOT FENWIX_UNITY)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(ARG_MODULE)
        fenwix_unity_sources(${target} MODULE SOURCES ${ARG_SOURCES})
    else()
        fenwix_unity_sources(${target} SOURCES ${ARG_SOURCES})
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # g++ takes a combined file's fixtures for a header's and warns of their linkage.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# fenwix_unity_sources(<target> [MODULE] SOURCES <sources...>): marks the
# sources of <target> that compile on their own, because what they declare for
# themselves would reach the sources combined after them: Xlib's macros (Bool,
# None, Status), and in the modules a whole namespace opened for the file
# (other than the standard library's), whose names would meet the same names
# of the modules' other namespaces. Tests open the namespaces under test
# freely: their names are the same in every test source. Called for sources
# added to a target from another folder too (fenwix_views).
function(fenwix_unity_sources target)
    cmake_parse_arguments(ARG "MODULE" "" "SOURCES" ${ARGN})
    if(NOT FENWIX_UNITY)
        return()
    endif()
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(path ${source} ABSOLUTE)
        file(STRINGS ${path} alone REGEX "^(#include <(gdk/x11/gdkx\\.h|X11/)|using namespace )")
        list(FILTER alone EXCLUDE REGEX "^using namespace std")
        if(NOT ARG_MODULE)
            list(FILTER alone EXCLUDE REGEX "^using namespace")
        endif()
        if(alone)
            set_source_files_properties(${path} TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()

# fenwix_module(<Name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(fenwix_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${FENWIX_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    fenwix_unity(${name} MODULE SOURCES ${ARG_SOURCES})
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
    fenwix_unity(${name} SOURCES ${ARG_SOURCES})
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
