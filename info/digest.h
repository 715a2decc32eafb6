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

// The digests `kinds` of each range, shared out between this thread and one
// more: each digest of each range is a piece of work on its own, the
// largest taken first, so that the two finish together.
std::vector<inspect::DigestSet> DigestRanges(const std::vector<inspect::ByteRange>& ranges,
                                             inspect::DigestKinds kinds);

}  // namespace info

#endif
