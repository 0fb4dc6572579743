# SPDX-License-Identifier: MIT
# The Windows build (cmake/mingw-w64-x86_64.cmake): the window, the logger, the
# viewer and the tests that need no pseudo-terminal. The simulator, the man pages, the
# desktop files and the POSIX tests stay Linux's.
#
# Platform files: foo_posix.cpp, the POSIX side of foo, is built as foo_win.cpp
# here, beside the shared foo.cpp. A foo.cpp without a foo_posix.cpp but with a
# foo_win.cpp beside it is the POSIX side as a whole, and built as foo_win.cpp.
# So the folders' own CMakeLists name one set of files for every system.
function(freqcounter_use_windows_sources target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    set(result)
    foreach(source IN LISTS sources)
        string(REGEX REPLACE "(_posix)?\\.cpp$" "_win.cpp" windows_source "${source}")
        string(REGEX REPLACE "\\.cpp$" "_posix.cpp" posix_side "${source}")
        if(source MATCHES "\\.cpp$" AND EXISTS "${folder}/${windows_source}"
           AND NOT posix_side IN_LIST sources)
            list(APPEND result "${windows_source}")
        else()
            list(APPEND result "${source}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES result)
    set_property(TARGET ${target} PROPERTY SOURCES ${result})
endfunction()

# What MinGW's C runtime lacks of POSIX, ahead of every file (see the header).
enable_language(RC)
set(FREQCOUNTER_POSIX_COMPAT ${PROJECT_SOURCE_DIR}/common/windows)
target_include_directories(freqcounter_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:${FREQCOUNTER_POSIX_COMPAT}>)
target_compile_options(freqcounter_options INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${FREQCOUNTER_POSIX_COMPAT}/posix_compat.h>")
# Windows 10's API; 64-bit file offsets (off_t, lseek, ftruncate).
target_compile_definitions(freqcounter_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:_WIN32_WINNT=0x0A00;WIN32_LEAN_AND_MEAN;NOMINMAX;_FILE_OFFSET_BITS=64>)
# What every program and test program has: the manifest (the UTF-8 code page)
# and files opened in binary mode, as on POSIX.
set(FREQCOUNTER_WINDOWS_PROGRAM_SOURCES
    ${PROJECT_SOURCE_DIR}/cmake/windows/manifest.rc
    ${PROJECT_SOURCE_DIR}/common/windows/binary_mode_win.cpp)

add_subdirectory(common)
add_subdirectory(measurement)
add_subdirectory(stability)
add_subdirectory(logfile)
add_subdirectory(serial)
add_subdirectory(widgets)
add_subdirectory(window)
add_subdirectory(app)
add_subdirectory(logger)
add_subdirectory(viewer)

target_sources(freqcounter_common PRIVATE
    common/windows/posix_compat.h common/windows/posix_compat_win.cpp)
foreach(target freqcounter_common freqcounter_serial freqcounter_stability freqcounter_logger freqcounter_app
        freqcounter_viewer freqcounter_viewer_window)
    freqcounter_use_windows_sources(${target})
endforeach()
foreach(program freqcounter freqcounter-log freqcounter-view)
    target_sources(${program} PRIVATE ${FREQCOUNTER_WINDOWS_PROGRAM_SOURCES})
endforeach()

# Beside the programs, as Windows finds them: the folder the packaging lays out.
install(TARGETS freqcounter freqcounter-log freqcounter-view RUNTIME DESTINATION .)

add_subdirectory(tests/windows)
