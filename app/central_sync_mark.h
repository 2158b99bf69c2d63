#pragma once

class CentralSync;
class QStatusBar;

// The window's side of the central sync: while records are not reaching the line's central
// database, a mark at the right end of the status bar says so ("history not sent"), its tool
// tip the reason and the number of records waiting on the station; it goes away once they
// are sent. Like the "history not saved" mark it is made only when first needed, so that
// while records are sent the window is as it always was.
void showCentralSyncProblems(CentralSync *sync, QStatusBar *statusBar);
