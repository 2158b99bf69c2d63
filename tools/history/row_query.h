#pragma once

#include "attempt_row.h"
#include "sql_condition.h"

#include <functional>

class HistoryDatabase;

// Reading whole records from a history, one at a time, so that memory stays flat however
// many there are.

enum class RowOrder { OldestFirst, NewestFirst };

// Calls each() for every record that meets the condition, in the order the attempts started
// (or the reverse), at most limit of them (0: every one). Throws ReaderError when the history
// cannot be read.
void forEachRow(HistoryDatabase &db, const SqlCondition &where, RowOrder order, int limit,
                const std::function<void(const AttemptRow &row)> &each);
