// Writing one extracted file into the working directory, safely.
//
// A file appears under its name only when it is whole. On Linux its data
// goes into a file that has no name at all (open(".", O_TMPFILE)), which is
// then linked under the entry's name; a death of the process at any moment
// before that leaves nothing behind. When the name exists already (a file
// from an earlier disk or run, a symbolic link, anything), the nameless file
// is linked under a temporary name of this run's own and renamed over the
// old name in one step: a link is replaced, never written through, and an
// old file stays whole when the new one cannot be written.
//
// Where O_TMPFILE or naming such a file is not available (an old kernel,
// some file systems, a chroot without /proc, the web page's in-memory file
// system), the data goes to a temporary name of this run's own instead,
// ".d88ext-PID-N", created exclusively, which is renamed over the name when
// complete. An interruption by a signal the run can catch removes the
// temporary; only a SIGKILL there can leave one behind.
//
// On Windows the temporary is created with DELETE access and marked
// delete-on-close through its handle before anything is written; the mark
// is cleared only when the data is complete, and the file is then renamed
// through the same handle. A process ended before that leaves nothing.
//
// No run ever removes a file under an entry's name, so no race between runs
// that share a folder can remove another run's complete file.
//
// On Windows a name becomes the Windows name by its origin
// (platform/output_name.h): an entry's bytes as code page 932 (Shift_JIS),
// so that kana come out as kana whatever the system's code page; a user's
// argument as the UTF-8 it is.
#ifndef PLATFORM_OUTPUT_FILE_H
#define PLATFORM_OUTPUT_FILE_H

#include <cstdint>

#include "file_identity.h"
#include "output_name.h"
#include "status.h"

namespace platform {

// Installs the handlers that remove a run-owned temporary on an
// interruption (on Windows: that end the run as a failure on Ctrl+C,
// Ctrl+Break or the console's closing), and ignores SIGXFSZ, so that a file-size limit fails a
// write (reported, counted) instead of killing the run. Called once, by the
// programs, before the first file is written.
void RemovePartialFilesOnInterrupt();

// The file that is never replaced: the image being read. Names that reach
// it are refused with a Status of kind Protected.
void ProtectFile(const FileIdentity& identity);

// Makes `path` the folder later files go to (null or empty: the working
// folder). On a failure to open it (a system error), the folder is the
// working folder.
Status SetOutputFolder(const char* path);

// Makes the working folder the one later files go to, as at start (this
// cannot fail).
void UseWorkingFolder();

#ifndef _WIN32
// Makes the open folder `fd` the folder later files go to, through a
// duplicate of it: a folder opened once, without following links, cannot
// be swapped for another by a change of its path. On a failure (a system
// error), the folder is the working folder.
Status SetOutputFolderDescriptor(int fd);
#endif

// Whether `folder` (null or empty: the working folder) is the Windows
// folder (%SystemRoot%) or one below it, whatever the path's spelling: the
// programs write nothing there. A program started from Explorer may be
// given the Windows folder as its working folder, and its files would
// replace the system's. Never true elsewhere. When true, `shown` gets the
// folder's full path (UTF-8) for the message.
bool InWindowsFolder(const char* folder, char (&shown)[1024]);

// The bytes of a file given piece by piece, so that a large file need not
// be whole in memory (d88conv writes an image a disk at a time).
class ByteSource {
public:
    // The next piece: true with `data` and `size` set, false at the end.
    virtual bool Next(const std::uint8_t** data, std::int32_t* size) = 0;
    // After the end: success, or why the bytes could not all be given (the
    // file is then not written; a bare system error is told as met while
    // reading what goes into the file).
    virtual Status Error() const { return Status(); }
    // Back to the first piece: a write that finds its way unavailable here
    // only after the bytes went (a nameless file that cannot be named)
    // writes them again another way.
    virtual void Restart() = 0;

protected:
    ~ByteSource() = default;
};

// WriteOutputFile with the bytes from `source`, for a name of `origin`.
Status WriteOutputFileFrom(const char* name, ByteSource& source,
                           NameOrigin origin = NameOrigin::Entry);

// Writes `size` bytes of `data` to the file `name` in the output folder (the
// working folder unless SetOutputFolder said otherwise), replacing whatever
// had that name. A failure is a system error with the step that met it
// ("cannot create the file", "cannot write the file"), the source's own, or
// the refusal of a name that reaches the protected file.
Status WriteOutputFile(const char* name, const std::uint8_t* data, std::int32_t size);

}  // namespace platform

#endif
