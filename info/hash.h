// One hash algorithm of the system's library: OpenSSL's libcrypto
// (hash_openssl.cpp), or on Windows the system's CNG (hash_windows.cpp);
// the build takes one.
#ifndef INFO_HASH_H
#define INFO_HASH_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace info {

enum class HashKind { Md5, Sha1, Sha256 };

class Hash {
public:
    virtual ~Hash() = default;
    virtual void Update(const std::uint8_t* data, std::size_t size) = 0;
    // The digest in lower-case hexadecimal, of the bytes given since the
    // hash was made or last finished; it then starts over.
    virtual std::string Finish() = 0;
};

// The algorithm, or null when the library cannot give it.
std::unique_ptr<Hash> MakeHash(HashKind kind);

// Bytes in lower-case hexadecimal.
std::string Hex(const unsigned char* bytes, std::size_t size);

}  // namespace info

#endif
