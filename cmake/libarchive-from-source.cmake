# libarchive for the builds Debian has no library for: the MinGW-w64 build
# (d88ext.exe) and the web build (the page's worker, WebAssembly). The
# first build fetches Debian's sources of xz-utils (for liblzma, which 7z
# needs), bzip2 (for .tar.bz2) and libarchive (tools/fetch-debian-source),
# builds them as static libraries with their own CMake (bzip2 with a build
# file of ours) and this build's toolchain, and keeps them in the build
# folder (later builds reuse them). zlib is Debian's libz-mingw-w64-dev for
# MinGW; for WebAssembly it is built from Debian's source too (Emscripten's
# own port downloads from the network). Gives the imported target
# d88_libarchive.
include(ExternalProject)

if(EMSCRIPTEN)
  set(D88_LIBS_PREFIX ${CMAKE_BINARY_DIR}/wasm-libraries)
  set(D88_LIBS_WORK ${CMAKE_BINARY_DIR}/wasm-libraries-work)
  set(D88_LIBS_C_COMPILER ${CMAKE_C_COMPILER})
else()
  set(D88_LIBS_PREFIX ${CMAKE_BINARY_DIR}/windows-libraries)
  set(D88_LIBS_WORK ${CMAKE_BINARY_DIR}/windows-libraries-work)
  find_program(D88_LIBS_C_COMPILER NAMES x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc
    REQUIRED)
endif()
# Each library is configured with this project's toolchain file (given
# relative to the build or the source folder) and the C compiler beside its
# C++ one. WebAssembly objects defeat CMake's byte-order test: its order is
# given.
set(D88_TOOLCHAIN ${CMAKE_TOOLCHAIN_FILE})
if(NOT IS_ABSOLUTE ${D88_TOOLCHAIN})
  if(EXISTS ${CMAKE_BINARY_DIR}/${D88_TOOLCHAIN})
    set(D88_TOOLCHAIN ${CMAKE_BINARY_DIR}/${D88_TOOLCHAIN})
  else()
    set(D88_TOOLCHAIN ${CMAKE_SOURCE_DIR}/${D88_TOOLCHAIN})
  endif()
endif()
set(D88_LIBS_CMAKE_ARGS
  -DCMAKE_TOOLCHAIN_FILE=${D88_TOOLCHAIN}
  -DCMAKE_C_COMPILER=${D88_LIBS_C_COMPILER}
  -DCMAKE_C_BYTE_ORDER=LITTLE_ENDIAN
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX=${D88_LIBS_PREFIX}
  -DBUILD_SHARED_LIBS=OFF)
find_program(D88_FALSE false REQUIRED)
include(ProcessorCount)
ProcessorCount(D88_CORES)
if(D88_CORES EQUAL 0)
  set(D88_CORES 2)
endif()
set(D88_FETCH ${CMAKE_SOURCE_DIR}/tools/fetch-debian-source)

ExternalProject_Add(d88_liblzma_build
  PREFIX ${D88_LIBS_WORK}/xz
  DOWNLOAD_COMMAND ${D88_FETCH} xz-utils <SOURCE_DIR> ${D88_LIBS_WORK}/apt
  # One thread: the page's worker has no others (and MinGW needs none).
  CMAKE_ARGS ${D88_LIBS_CMAKE_ARGS} -DBUILD_TESTING=OFF -DENABLE_THREADS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target liblzma --parallel ${D88_CORES}
  # The library and its headers, not the xz programs.
  INSTALL_COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR> --component liblzma_Development
  BUILD_BYPRODUCTS ${D88_LIBS_PREFIX}/lib/liblzma.a
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# A library built with a build file of ours, copied over its source tree's
# root: bzip2's sources have none, Debian's zlib one that wants files it
# trims.
function(d88_source_library target package build_file library)
  ExternalProject_Add(${target}
    PREFIX ${D88_LIBS_WORK}/${package}
    DOWNLOAD_COMMAND ${D88_FETCH} ${package} <SOURCE_DIR> ${D88_LIBS_WORK}/apt
    PATCH_COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${build_file}
      <SOURCE_DIR>/CMakeLists.txt
    CMAKE_ARGS ${D88_LIBS_CMAKE_ARGS}
    BUILD_BYPRODUCTS ${D88_LIBS_PREFIX}/lib/${library}
    LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
endfunction()

# bzip2, for .tar.bz2.
d88_source_library(d88_bzip2_build bzip2 bzip2-library.cmake libbz2.a)

if(EMSCRIPTEN)
  d88_source_library(d88_zlib_build zlib zlib-library.cmake libz.a)
  set(D88_ZLIB_LIBRARY ${D88_LIBS_PREFIX}/lib/libz.a)
  set(D88_ZLIB_INCLUDE ${D88_LIBS_PREFIX}/include)
  set(D88_ZLIB_BUILD d88_zlib_build)
  # The C library's iconv, as on Linux: an LHA archive's names are taken
  # as ISO-8859-1 (collect/archive.cpp), which libarchive converts with it.
  set(D88_LIBARCHIVE_EXTRA -DENABLE_ICONV=ON)
else()
  set(D88_ZLIB_LIBRARY ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
  set(D88_ZLIB_INCLUDE ${CMAKE_FIND_ROOT_PATH}/include)
  set(D88_ZLIB_BUILD)
  # Its configuration runs one program: whether zlib was built with
  # ZLIB_WINAPI. Debian's was not, and that program, run under no
  # emulator, answers so without Wine (a cross build with no emulator at
  # all makes this CMake crash).
  # Windows' own code pages convert names there.
  set(D88_LIBARCHIVE_EXTRA -DCMAKE_CROSSCOMPILING_EMULATOR=${D88_FALSE} -DENABLE_ICONV=OFF)
endif()
# Its static library's name where a shared one could share the plain one.
if(EMSCRIPTEN)
  set(D88_LIBARCHIVE_BUILT libarchive.a)
else()
  set(D88_LIBARCHIVE_BUILT libarchive_static.a)
endif()
ExternalProject_Add(d88_libarchive_build
  DEPENDS d88_liblzma_build d88_bzip2_build ${D88_ZLIB_BUILD}
  PREFIX ${D88_LIBS_WORK}/libarchive
  DOWNLOAD_COMMAND ${D88_FETCH} libarchive <SOURCE_DIR> ${D88_LIBS_WORK}/apt
  CMAKE_ARGS ${D88_LIBS_CMAKE_ARGS}
    # The formats d88ext reads need zlib (zip, gzip), liblzma (7z, xz),
    # bzip2 and nothing else: no crypto, XML, other compressors, programs
    # or tests.
    -DENABLE_ZLIB=ON -DZLIB_LIBRARY=${D88_ZLIB_LIBRARY} -DZLIB_INCLUDE_DIR=${D88_ZLIB_INCLUDE}
    -DENABLE_LZMA=ON -DLIBLZMA_LIBRARY=${D88_LIBS_PREFIX}/lib/liblzma.a
    -DLIBLZMA_INCLUDE_DIR=${D88_LIBS_PREFIX}/include -DCMAKE_C_FLAGS=-DLZMA_API_STATIC
    -DENABLE_BZip2=ON -DBZIP2_LIBRARY_RELEASE=${D88_LIBS_PREFIX}/lib/libbz2.a
    -DBZIP2_INCLUDE_DIR=${D88_LIBS_PREFIX}/include
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF
    -DPOSIX_REGEX_LIB=NONE -DENABLE_XATTR=OFF -DENABLE_ACL=OFF
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF
    ${D88_LIBARCHIVE_EXTRA}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target archive_static --parallel ${D88_CORES}
  # The static library and the two public headers (its install step would
  # want the shared library too).
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${D88_LIBS_PREFIX}/include ${D88_LIBS_PREFIX}/lib
  COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/libarchive/archive.h
    <SOURCE_DIR>/libarchive/archive_entry.h ${D88_LIBS_PREFIX}/include
  COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libarchive/${D88_LIBARCHIVE_BUILT}
    ${D88_LIBS_PREFIX}/lib/libarchive.a
  BUILD_BYPRODUCTS ${D88_LIBS_PREFIX}/lib/libarchive.a
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# The include folder must exist when the target is defined.
file(MAKE_DIRECTORY ${D88_LIBS_PREFIX}/include)
add_library(d88_libarchive STATIC IMPORTED GLOBAL)
set_target_properties(d88_libarchive PROPERTIES
  IMPORTED_LOCATION ${D88_LIBS_PREFIX}/lib/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${D88_LIBS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES
    "${D88_LIBS_PREFIX}/lib/liblzma.a;${D88_LIBS_PREFIX}/lib/libbz2.a;${D88_ZLIB_LIBRARY}")
add_dependencies(d88_libarchive d88_libarchive_build)
