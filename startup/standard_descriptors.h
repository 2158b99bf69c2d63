#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that the next socket,
// file or database the program opens never takes the place of standard input, output or
// error: a warning written to "standard error" would otherwise land in it. Call it first in
// main(), before anything opens a descriptor. Returns false when a closed one could not be
// filled (no /dev/null); the program then goes on as it would have.
bool openStandardDescriptors();
