# Read by cpack, not by cmake (CPACK_PROJECT_CONFIG_FILE).
#
# CPack's Debian generator puts the project-wide summary in front of every
# package's description. Each package's description starts with its own
# summary line (kxpost_package), so the project-wide one must not be added.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
