# Makes the Windows ZIP with cpack, as a user would in the build directory
# but into SCRATCH, and checks its name and what it holds: the files a user
# opens on Windows, with CR LF line ends throughout.
#
#   cmake -DCPACK=... -DBINARY_DIR=... -DSCRATCH=... -DVERSION=... -P zip_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${CPACK}" -G ZIP -B "${SCRATCH}" --config "${BINARY_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G ZIP failed (${status}):\n${output}")
endif()
set(name "kxpost-${VERSION}-win64")
if(NOT EXISTS "${SCRATCH}/${name}.zip")
  file(GLOB made "${SCRATCH}/*.zip")
  message(FATAL_ERROR "no ${name}.zip; cpack made: ${made}")
endif()
file(ARCHIVE_EXTRACT INPUT "${SCRATCH}/${name}.zip" DESTINATION "${SCRATCH}/unpacked")
foreach(file LICENSE.txt README-windows.txt)
  set(path "${SCRATCH}/unpacked/${name}/${file}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "the ZIP has no ${name}/${file}")
  endif()
  file(READ "${path}" hex HEX)
  # Every LF (0a) must follow a CR (0d); hex pairs are matched on even
  # offsets only.
  string(REGEX MATCHALL "[0-9a-f][0-9a-f]" bytes "${hex}")
  set(previous "")
  set(lines 0)
  foreach(byte IN LISTS bytes)
    if(byte STREQUAL "0a")
      if(NOT previous STREQUAL "0d")
        message(FATAL_ERROR "${file}: a line ends in LF alone")
      endif()
      math(EXPR lines "${lines} + 1")
    endif()
    set(previous "${byte}")
  endforeach()
  if(lines EQUAL 0)
    message(FATAL_ERROR "${file}: no lines")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
