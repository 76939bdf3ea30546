# Libraries used by more than one directory, found once and visible everywhere.
find_package(PkgConfig REQUIRED)

# Debian's cpp-httplib is a compiled library: every user must compile with exactly its own
# configuration flags, or the struct layouts disagree. The web server and the real-host tests'
# HTTP client both link this target.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
