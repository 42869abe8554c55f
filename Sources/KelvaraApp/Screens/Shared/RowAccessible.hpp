#pragma once

class QAbstractItemView;

namespace kelvara {

struct RowKeys;

// What a screen reader meets in a list of painted rows: each shown row by its name, with its check and
// open states, and the row's painted buttons as buttons named by their subject ("Restore notes.txt") that
// press as a click would. `answerRowKeys` sets it up; `keys` must live as long as the list, or be
// null to take them back.
void announceRows(QAbstractItemView* list, const RowKeys* keys);

} // namespace kelvara
