# Builds libz alone, as a static library, from zlib's sources, for the web
# build: copied over the source tree's root as its CMakeLists.txt by
# cmake/libarchive-from-source.cmake (Debian's source is trimmed of the
# files zlib's own CMakeLists.txt wants).
cmake_minimum_required(VERSION 3.13)
project(zlib C)
# zlib's own CMakeLists.txt renames zconf.h when it configures in its
# source tree; a tree it once configured has it under that name.
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/zconf.h AND EXISTS ${CMAKE_SOURCE_DIR}/zconf.h.included)
  configure_file(${CMAKE_SOURCE_DIR}/zconf.h.included ${CMAKE_SOURCE_DIR}/zconf.h COPYONLY)
endif()
add_library(z STATIC adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c
  infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c)
target_compile_definitions(z PRIVATE HAVE_UNISTD_H)
install(TARGETS z ARCHIVE DESTINATION lib)
install(FILES zlib.h zconf.h DESTINATION include)
