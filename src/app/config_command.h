#pragma once
// ddport.sbp from the command line, for a machine where nobody opens the configuration
// dialog: every field of the record has an option; writing goes through the same store
// the dialog saves with, so the file is the record the dialog would have written.
#include <string>
#include <utility>
#include <vector>

#include "app/config_store.h"
#include "common/live_settings.h"
#include "db/recorder_link.h"

namespace qel {

// One field of the record as an option: --name VALUE.
struct ConfigOption {
    const char* name;
    const char* valueName;
    const char* description;
};
// Every field, in the order of the record.
const std::vector<ConfigOption>& configOptions();

// Option name (without dashes) and value, in the order given.
using ConfigEdits = std::vector<std::pair<std::string, std::string>>;

// Checks one value and, when it fits, puts it into the settings. "" when taken, else
// what is wrong, naming the option ("--poll-period 61: ...").
std::string applyConfigEdit(const std::string& name, const std::string& value, LiveSettings& settings);

struct ConfigCommandResult {
    int exitCode = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error, one line each
};

// Loads ddport.sbp from dir (a missing or invalid one gives the dialog's defaults),
// applies the edits and saves the record. Any bad value: every one is named, exit code
// 2, nothing written. A failed write: exit code 1. Otherwise out shows the new record.
ConfigCommandResult writeConfigCommand(const std::string& dir, const ConfigEdits& edits);

// The stored record of dir in readable form, one "option: value" line per field.
// Exit code 1 (and the defaults the server would start with) when there is no valid record.
ConfigCommandResult printConfigCommand(const std::string& dir);

// Writes the refused statements of the dead-letter file at path (see db/dead_letters.h)
// into the database of dir's stored record, each once; what is still refused stays in the
// file with its new reason. Exit code 0 when the file is left empty (or there was none),
// 1 when something is still refused or the replay could not finish (told on err).
// dbHosts (--db-hosts): the database's hosts, tried in the server's order until one answers.
ConfigCommandResult replayDeadLettersCommand(const std::string& dir, const std::string& path,
                                             const std::vector<DbHost>& dbHosts = {});

// The lines of printConfigCommand for one record.
std::string formatConfigRecord(const ConfigRecord& record);

}  // namespace qel
