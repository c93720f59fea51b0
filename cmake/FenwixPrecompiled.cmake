# Precompiled headers. Every source of this tree includes the same big library
# headers (the standard library, GLib, nlohmann-json; WebKitGTK and GTK in the
# GUI modules; GoogleTest in the tests), and parsing them again for each
# source is a large part of the build. Four headers are precompiled once each,
# by a target of their own, and every module and test reuses the one that fits
# it. Only library headers go in them (never the tree's own, which change
# often), so an edit rebuilds no precompiled header.
#
# A source must still include what it uses: a build with -DFENWIX_PCH=OFF
# shows a missing include that a precompiled header hides.
#
# In optimised builds only the tests' sources use them. GCC 12 loses the
# system-header mark of the C++ standard library's headers read from a
# precompiled header, so sources optimised with -O2 then get -Warray-bounds
# false positives inside std::string (which -Werror makes errors); that
# warning comes from -O2's range analysis, which the tests' -O1 does not run.
# A header of the C libraries alone saves nothing measurable.
option(FENWIX_PCH "Precompile the library headers that most sources include" ON)
# The modules' sources, and the tests' (the fuzz build compiles a few sources
# of its own, with other options).
set(FENWIX_USE_PCH OFF)
set(FENWIX_USE_TEST_PCH OFF)
if(FENWIX_PCH AND NOT FENWIX_FUZZ)
    set(FENWIX_USE_TEST_PCH ON)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        set(FENWIX_USE_PCH ON)
    endif()
endif()

set(FENWIX_PCH_CORE_HEADERS
    <algorithm> <array> <atomic> <chrono> <coroutine> <cstdint> <cstring> <deque> <exception>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
    <string> <string_view> <thread> <tuple> <unordered_map> <utility> <variant> <vector>
    <glib.h> <glib-object.h> <gio/gio.h> <sigc++/sigc++.h> <nlohmann/json.hpp>)
set(FENWIX_PCH_GUI_HEADERS
    <webkit/webkit.h> <gtk/gtk.h> <gtkmm/box.h> <gtkmm/button.h> <gtkmm/image.h> <gtkmm/label.h>
    <gtkmm/window.h>)
set(FENWIX_PCH_TEST_HEADERS <gtest/gtest.h>)

# What the headers need to be found, and the options they are compiled with:
# the targets that reuse a precompiled header get the same.
set(FENWIX_PCH_CORE_DEPS PkgConfig::GLIB PkgConfig::SIGC nlohmann_json::nlohmann_json)
set(FENWIX_PCH_GUI_DEPS ${FENWIX_PCH_CORE_DEPS} PkgConfig::WEBKIT PkgConfig::GTKMM)

# Test sources are compiled with less optimisation than the modules they test:
# the code under test (and the benchmarks) keeps the build type's -O2, while
# the tests' own code, mostly GoogleTest macros and fixtures, compiles faster.
set(FENWIX_TEST_OPTIMIZATION -O1 CACHE STRING
    "Optimisation of the tests' own sources in the optimised build types")

# fenwix_test_options(<target>): the compile options of every test source.
function(fenwix_test_options target)
    target_compile_options(${target} PRIVATE
        "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${FENWIX_TEST_OPTIMIZATION}>")
    if(FENWIX_USE_TEST_PCH)
        # The standard library read from a precompiled header is no longer
        # marked as a system header, and GCC 12's range analysis then warns
        # falsely inside std::string wherever it is inlined.
        target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Wno-array-bounds;-Wno-stringop-overread;-Wno-stringop-overflow>")
    endif()
endfunction()

if(FENWIX_USE_PCH OR FENWIX_USE_TEST_PCH)
    # A precompiled header that does not fit a source (other options) would be
    # ignored without a word, and the build would quietly get slower.
    list(APPEND FENWIX_WARNINGS -Winvalid-pch)

    # fenwix_pch_donor(<Name> <test?> HEADERS ... DEPS ...): the target that builds one header.
    function(fenwix_pch_donor name test)
        cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
        add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/Precompiled.cpp)
        target_compile_options(${name} PRIVATE ${FENWIX_WARNINGS})
        target_link_libraries(${name} PRIVATE ${ARG_DEPS})
        if(test)
            fenwix_test_options(${name})
        endif()
        target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
    endfunction()

    if(FENWIX_USE_PCH)
        fenwix_pch_donor(FenwixPchCore OFF
            HEADERS ${FENWIX_PCH_CORE_HEADERS}
            DEPS ${FENWIX_PCH_CORE_DEPS})
        if(FENWIX_GUI)
            fenwix_pch_donor(FenwixPchGui OFF
                HEADERS ${FENWIX_PCH_CORE_HEADERS} ${FENWIX_PCH_GUI_HEADERS}
                DEPS ${FENWIX_PCH_GUI_DEPS})
        endif()
    endif()
    if(FENWIX_USE_TEST_PCH)
        fenwix_pch_donor(FenwixPchCoreTest ON
            HEADERS ${FENWIX_PCH_CORE_HEADERS} ${FENWIX_PCH_TEST_HEADERS}
            DEPS ${FENWIX_PCH_CORE_DEPS} GTest::gtest)
        if(FENWIX_GUI)
            fenwix_pch_donor(FenwixPchGuiTest ON
                HEADERS ${FENWIX_PCH_CORE_HEADERS} ${FENWIX_PCH_GUI_HEADERS} ${FENWIX_PCH_TEST_HEADERS}
                DEPS ${FENWIX_PCH_GUI_DEPS} GTest::gtest)
        endif()
    endif()
endif()

# fenwix_precompiled(<target> [GUI] [TEST]): <target> reuses the precompiled
# header of its kind: GUI for targets that use WebKitGTK or GTK, TEST for the
# tests' sources (which also get the tests' options).
function(fenwix_precompiled target)
    cmake_parse_arguments(ARG "GUI;TEST" "" "" ${ARGN})
    if(ARG_TEST)
        fenwix_test_options(${target})
    endif()
    if((ARG_TEST AND NOT FENWIX_USE_TEST_PCH) OR (NOT ARG_TEST AND NOT FENWIX_USE_PCH))
        return()
    endif()
    set(donor FenwixPchCore)
    set(deps ${FENWIX_PCH_CORE_DEPS})
    if(ARG_GUI)
        set(donor FenwixPchGui)
        set(deps ${FENWIX_PCH_GUI_DEPS})
    endif()
    if(ARG_TEST)
        string(APPEND donor Test)
        list(APPEND deps GTest::gtest)
    endif()
    # The headers' include folders and options, for the case the precompiled
    # header cannot be used and the compiler reads the headers themselves.
    target_link_libraries(${target} PRIVATE ${deps})
    target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()
