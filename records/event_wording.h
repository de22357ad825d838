#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/event_entry.h"

namespace orvik {

// The text of an entry, as the event log writes it (before escaping; without the time stamp).
std::string FormatEntry(const EventEntry& entry);

// The entry a text of the event log is, found by the same wordings FormatEntry writes. names are
// the sources' names by index ("" for none), as they appear in the text (escaped, for a text read
// from the file). A name counts only when the rest of the text is one of a source's wordings, so
// "Mill 1 High Field Alarm Active." is source "Mill 1"'s high field alarm, not something of a
// source "Mill 1 High"; when a text is the wording of two names (sources "A" and "A Very" and
// "A Very High Field Alarm Active.") the longer name is taken. A text of no wording is an
// EntryKind::Other entry holding it. The time is left as it is.
EventEntry ParseEntry(std::string_view text, std::span<const std::string> names);

// The alarm an entry raises or ends (its Active or Clear entry); none for the other kinds.
enum class EntryAlarm { HighField, VeryHighField, Delta, Lightning };
struct AlarmChange {
  EntryAlarm alarm;
  bool clear;
};
std::optional<AlarmChange> AlarmChangeOf(EntryKind kind);

}  // namespace orvik
