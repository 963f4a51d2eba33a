// Files open in binary mode unless told otherwise, as on POSIX: GoogleTest reads captured
// output back with a plain fopen, which in text mode would turn each CR LF into LF.
#include <fcntl.h>
#include <stdlib.h>

namespace {
[[maybe_unused]] const int kBinaryFiles = (_fmode = _O_BINARY);
}  // namespace
