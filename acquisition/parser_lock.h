#pragma once

#include <mutex>

namespace orvik {

// parserLock: the one process-wide lock under which every sentence of every source is parsed, so
// sentences are parsed one at a time. It is taken before any other lock; inside it the parser
// takes, one at a time and briefly, the locked fields of a DataSource, the event log's lock, the
// data logger's lock and the ring list's lock.
//
// The per-source settings the parser reads ("Data Source Name", "Enable Data Logging", "High
// Resolution Logging", and those of the alarm checks it calls) are read under this lock; whoever
// changes them while sources run (the Options dialog's apply) writes them under it too.
extern std::mutex parserLock;

}  // namespace orvik
