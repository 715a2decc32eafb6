// Digests of bytes as archivists keep them: CRC32, MD5, SHA-1 and SHA-256,
// in lower-case hexadecimal (CRC32 as 8 digits). Computed by maintained
// libraries, never by code of our own: zlib's crc32, and OpenSSL's
// libcrypto, or on Windows the system's CNG (BCrypt).
#ifndef INFO_DIGEST_H
#define INFO_DIGEST_H

#include <memory>
#include <vector>

#include "inspect/inspect.h"

namespace info {

// Whether the system's library gives every algorithm the digests need (a
// libcrypto or a Windows without one is possible, if unlikely).
bool DigestsAvailable();

// A digester of the digests `kinds`.
std::unique_ptr<inspect::Digester> MakeDigester(inspect::DigestKinds kinds);

// Starts on the digests `kinds` of each range, shared out between the
// thread that asks for them and one more: each digest of each range is a
// piece of work of its own, taken in the order of the ranges, so that the
// first range (the image, needed first) is done by both threads at once and
// the later ones (the disks) while the caller walks the image. The caller,
// when it asks for a range not done, takes pieces itself rather than wait.
std::unique_ptr<inspect::RangeDigests> DigestRanges(std::vector<inspect::ByteRange> ranges,
                                                    inspect::DigestKinds kinds);

}  // namespace info

#endif
