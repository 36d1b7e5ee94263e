# The Windows package: `cpack -G ZIP` in the build directory makes
# kxpost-<version>-win64.zip, with kxpost.exe, kxoutbox.exe, LICENSE and the
# Windows readme at the top of one folder.
#
# Both text files get CR LF line ends: they are read on Windows, by people
# who may open them in any editor.
set(KXPOST_WINDOWS_TEXTS "${CMAKE_BINARY_DIR}/packaging/windows")
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${KXPOST_WINDOWS_TEXTS}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/packaging/README-windows.txt ${KXPOST_WINDOWS_TEXTS}/README-windows.txt
               @ONLY NEWLINE_STYLE CRLF)
install(TARGETS kxpost RUNTIME DESTINATION .)
if(TARGET kxoutbox)
  install(TARGETS kxoutbox RUNTIME DESTINATION .)
endif()
install(FILES ${KXPOST_WINDOWS_TEXTS}/LICENSE.txt ${KXPOST_WINDOWS_TEXTS}/README-windows.txt DESTINATION .)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The kxpost authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
