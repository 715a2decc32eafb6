# client-zip 2.5.1 writes its Zip64 end records only when the zip passes
# 4 GiB, yet the classic end record counts at most 65,535 entries: a zip
# of more entries (five 64-disk images make 74,565) ends with a count that
# is not its own, and Info-ZIP's unzip refuses it ("expected central file
# header signature not found"). This copies the library with its own Zip64
# records written also when the count needs them (`s` is its entry count,
# `a` the central directory's offset, `u` whether an entry needed Zip64),
# and fails the build if the library's code is not the one this mends.
#   cmake -DINPUT=client-zip/index.js -DOUTPUT=vendor/client-zip.js -P client_zip_zip64.cmake
file(READ ${INPUT} text)
set(old "if(u||a>=0xffffffffn){")
set(new "if(u||a>=0xffffffffn||s>=0xffffn){")
string(FIND "${text}" "${old}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "client-zip: the end record's code is not the one mended here")
endif()
string(REPLACE "${old}" "${new}" text "${text}")
file(WRITE ${OUTPUT} "${text}")
