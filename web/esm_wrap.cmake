# Makes an ES module of a script that defines a global, so that the page's
# module worker can import it:
#   cmake -DINPUT=crc32.js -DOUTPUT=vendor/crc32.js -DNAME=CRC32 -P esm_wrap.cmake
# The script, run as a module, finds neither `exports` nor `define` and puts
# what it makes in its own top-level variable NAME, which becomes the
# module's default export.
file(READ ${INPUT} text)
file(WRITE ${OUTPUT} "${text}\nexport default ${NAME};\n")
