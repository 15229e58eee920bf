// Pure text work of the trace library: line shaping, settings numbers, bounded file names
// and the clock texts. No windows.h here, so the same code builds natively for a fuzzer.
#pragma once

#include <cstddef>

namespace zq {

// Every file name the library keeps fits a MAX_PATH buffer: at most 259 characters.
constexpr size_t ZQ_NAME_SIZE = 260;

// The line buffer of one export call: 10 blanks, a 10-column source field, the message.
constexpr size_t TRACE_LINE_BUFFER = 2104;
constexpr size_t TRACE_SOURCE_AT = 10;
constexpr size_t TRACE_SOURCE_COLUMNS = 10;
constexpr size_t TRACE_SOURCE_CHARS = 9;
constexpr size_t TRACE_MESSAGE_AT = 20;
constexpr size_t TRACE_MESSAGE_MAX = 2048;
// The text handed on ends here, so it holds the source field and at most 1004 characters.
constexpr size_t TRACE_CUT_AT = 1024;

// Fills the blanks and the source field of buffer (whose message already stands at byte
// 20), drops one trailing line feed and cuts at byte 1024. Returns the text from byte 10.
// A null source is an empty one.
const char* ShapeSourceLine(char* buffer, const char* source);

// The leading decimal integer of a settings value (blanks and a sign allowed before the
// digits), clamped to the int range; 0 when there is none.
int ParseConfigInt(const char* text);

// Copies text to out when it fits in outSize (terminator included); false, out empty, when not.
bool CopyBounded(char* out, size_t outSize, const char* text);
// out = folder (drive and folder, with its trailing separator) of path; false when it does not fit.
bool FolderOf(char* out, size_t outSize, const char* path);
// out = the folder of path followed by name; false when it does not fit.
bool BesideFile(char* out, size_t outSize, const char* path, const char* name);
// out = path with its extension replaced by "bk" and index in lowercase hexadecimal.
bool BackupName(char* out, size_t outSize, const char* path, int index);

// "HH:MM:SS.mmm" of a local time.
void FormatTimeStamp(char* out, size_t outSize, int hour, int minute, int second, int millis);
// The 24-character clock text "Www Mmm dd hh:mm:ss yyyy" of a local time (dayOfWeek 0 = Sunday).
void FormatClockText(char* out, size_t outSize, int year, int month, int dayOfWeek, int day,
                     int hour, int minute, int second);

} // namespace zq
