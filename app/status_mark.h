#pragma once

class QLabel;
class QStatusBar;
class QString;

// A mark at the right end of the status bar, white on red, for something the operator must
// know that is no verdict (a failure log or the history not saved): the verdict's message,
// step label and colour stay as they are. The mark's tool tip says why.
QLabel *addStatusMark(QStatusBar *statusBar, const QString &objectName, const QString &text);
