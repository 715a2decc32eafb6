// The check a compressed archive's stream carries for itself. A .tar.gz,
// .tar.bz2 or .tar.xz is one stream: the tar inside has no check of its
// own data, so a bit changed in the compressed bytes gives wrong members,
// or loses some, without a word from the tar layer. The stream's own check
// (gzip's CRC-32 and length after each member, bzip2's CRC of each block
// and of the whole, xz's check of each block) says whether what came out is
// what went in; it is known only at the stream's end, so the whole stream
// is decompressed once, into nothing, before any member of it is taken as
// good.
#ifndef COLLECT_STREAM_CHECK_H
#define COLLECT_STREAM_CHECK_H

#include <string>

#include "platform/status.h"

namespace collect {

// Success when the file at `path` is no compressed stream (a zip, a 7z, a
// plain tar: formats whose members carry checks of their own, or none), or
// a stream whose checks all hold; otherwise the failure, worded "the gzip
// data is damaged (incorrect data check)". `*compression` gets the
// stream's name ("gzip", "bzip2", "xz"), empty for no stream.
platform::Status CheckStream(const std::string& path, std::string* compression);

}  // namespace collect

#endif
