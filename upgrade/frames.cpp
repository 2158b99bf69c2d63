#include "frames.h"

std::uint32_t frameCrc32(const char *, int) { return 0; }
QByteArray buildDataFrame(int, std::uint32_t, std::uint32_t, const QByteArray &) { return {}; }
QByteArray buildEndFrame(std::uint32_t, const QByteArray &) { return {}; }
