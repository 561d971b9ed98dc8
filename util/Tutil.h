// The unit Tutil: free functions shared by the harvest and the diagnostics.
// The tag and field cutting of the harvest's row text, and the optional file
// log "Log_File.txt" with the machine-wide switch that turns it on.
#pragma once

#include <string_view>

#include "util/Text.h"

using text::AnsiString;

// The file log, in the current directory.
inline constexpr char kLogFileName[] = "Log_File.txt";

// Strips the tag named `tag` (upper case, no angle brackets, e.g. "FONT") from
// `text`. Each pass removes the first "<" + tag ... ">" and then the first
// "</" + tag ... ">" wherever it stands, also before the first one; the passes
// go on until no "<" + tag is left. So "B" also strips BR and BODY, and a
// closing tag without an opening one stays.
//
// A tag whose "<" has no ">" anywhere after it cannot be cut out; the stripping
// stops there and the text is returned as it stands, the unfinished tag
// included. Cell markup from the document model always closes its tags.
//
// Linear in the size of the text (each byte is looked at a bounded number of
// times), so that a cell of a megabyte with thousands of tags costs no more
// than a few passes over it.
AnsiString RemoveTag(std::string_view text, std::string_view tag);
// The same on a text the caller gives up: its buffer becomes the result, so a
// chain of calls copies nothing.
AnsiString RemoveTag(AnsiString&& text, std::string_view tag);

// The n-th field (from 0) of a row text whose fields end with "," or "<". The
// bytes after the last separator never form a field: when the text has fewer
// fields, the last completed one is returned, or "" when there is none.
AnsiString GetField(std::string_view text, int n);

// Appends "yyyy/mm/dd hh:nn:ss <message>\n" (local time, every LF stored as
// CR LF) to "Log_File.txt" in the current directory, when the switch
// ReadLogRegistry("Log") reads exactly "true". The switch is read on every
// call. A file that cannot be opened loses the record silently (it is only
// counted, see LostLogRecords); a switch value of the wrong type throws
// HarvesterError and writes nothing.
void WriteLog(const AnsiString& message);

// Records WriteLog could not write whole since the process started, for a
// summary that says the log has gaps.
long long LostLogRecords();

// The string value `name` of the key HKEY_LOCAL_MACHINE\SOFTWARE\Log in the
// machine-wide store (see util/LogSwitchStore.h), up to its first NUL: its
// text, or "" when the store, the key or the value is missing or the value is
// empty. A non-empty value of a non-string type throws
// HarvesterError("Invalid data type for '<name>'"). Only reads: nothing is
// ever created.
AnsiString ReadLogRegistry(const AnsiString& name);
