# Builds libbz2 alone, as a static library, from bzip2's sources (which come
# with a Makefile for Unix and none for MinGW): copied over the source
# tree's root as its CMakeLists.txt by cmake/libarchive-from-source.cmake.
cmake_minimum_required(VERSION 3.13)
project(bzip2 C)
add_library(bz2 STATIC blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c
  bzlib.c)
install(TARGETS bz2 ARCHIVE DESTINATION lib)
install(FILES bzlib.h DESTINATION include)
