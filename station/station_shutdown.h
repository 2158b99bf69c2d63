#pragma once

class LineStation;
class TerminationSignals;

// SIGINT, SIGTERM and SIGHUP end a station as they end every program of the line: the first
// stops it (no new unit, the units in progress go on to their verdict), a second interrupts
// the units in progress. The station says stopped() once all is recorded.
void stopOnTerminationSignals(TerminationSignals &terminationSignals, LineStation &station);
