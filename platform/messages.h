// Messages shared by the programs.
#ifndef PLATFORM_MESSAGES_H
#define PLATFORM_MESSAGES_H

namespace platform {

// "ファイルをオープンできません" (the file cannot be opened) and a line feed,
// in Shift_JIS (code page 932), written as these bytes on every platform.
inline constexpr char kOpenFailure[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n";

// Why an image that opened is refused: it is not a regular file or a block
// device (a FIFO, a terminal), and the reader reaches disks, tracks and
// sectors by position. Said after "PROGRAM: PATH: ".
inline constexpr char kUnpositionable[] =
    "cannot be positioned (a pipe?); the image must be a file, since it is read out of order";

// The same for an archive, which is read more than once.
inline constexpr char kUnpositionableArchive[] =
    "cannot be positioned (a pipe?); an archive must be a file";

// Why nothing is written: the output folder is the Windows folder or below
// it. Said after "PROGRAM: FOLDER: ".
inline constexpr char kWindowsFolder[] =
    "is in the Windows folder; nothing is written there (run the program in a folder of your "
    "own)";

// A name Windows takes for a device (platform/output_name.h), said after
// "PROGRAM: PATH: ": an input is not read, an output not written.
inline constexpr char kDeviceInput[] = "cannot be opened on Windows: a device name";
inline constexpr char kDeviceOutput[] = "cannot be written on Windows: a device name";

}  // namespace platform

#endif
