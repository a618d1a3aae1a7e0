/*
 * Copies the key and code hash; other Trial fields keep their defaults.
 */
#include "qv-journal/ledger/journal_trials.h"

namespace qv::ledger {

Trial journal_trial(const DataTrial& trial) {
  Trial t;
  t.input.trial_key = trial.trial_key;
  t.input.code_id = trial.code_hash;
  t.input.by = kByJournal;
  return t;
}

}  // namespace qv::ledger
