// A trial the project journal holds and no ledger on its data counts, as a
// ledger takes it. A kill between a run's journal line and its ledger line
// leaves one; the next recording on that data puts it in the dataset's
// ledger. Such a line names the journal as who recorded it and the run's
// code hash as its code id (the identity its modules gave is not in the
// journal), and claims no sandbox.
#pragma once

#include <string_view>

#include "qv-journal/journal/journal.h"
#include "qv-journal/ledger/ledger_store.h"

namespace qv::ledger {

inline constexpr std::string_view kByJournal = "journal";

Trial journal_trial(const DataTrial& trial);

}  // namespace qv::ledger
