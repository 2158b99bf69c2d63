#pragma once

#include <QString>

// the title the main function gives the window; it carries version 1.2.11 while the
// settings file name carries 1.2.10, and the three spaces before the final R are deliberate
inline const QString kWindowTitle = QStringLiteral("R4KA R4KB1 R4KC2 R4KD3 1.2.11   R");
