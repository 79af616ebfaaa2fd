// Buffered file streams with the two modes of the program's files.
//
// Text mode ("r", "w", "a", "r+", ... without 'b'): every line feed written
// goes to disk as CR LF, and no other byte changes.  On reading, a CR
// directly before a LF is dropped (a lone CR stays data) and a byte 0x1A
// ends the data.  Every count of bytes read (line lengths, the n-1 limit of a
// line read) counts bytes after that translation.  Tell and seek use raw
// byte offsets of the file in both modes.
//
// Binary mode ('b' in the mode): bytes pass unchanged.
//
// A stream remembers the first failure of a write, a flush or its close;
// streamClose reports it, so the owner of a written file can tell a complete
// file from a truncated one.  A failed read is never taken for the end of
// the data: it prints "Error reading %s\n" (the stream's name) on standard
// error and ends the run with status 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Stream;

// Opens path with an fopen-style mode; nullptr (errno set) on failure.
Stream* streamOpen(const std::string& path, const char* mode);
// Opens like streamOpen, but refuses (nullptr, errno EINVAL) a path that
// names anything but a regular file: a device, a pipe, a directory.  For
// the files the program reads to their end: a device in their place would
// give data without end, and a pipe would block the open (it never blocks:
// the kind is known before the open waits for anything).
Stream* streamOpenFile(const std::string& path, const char* mode);

// The program's own work and index files, in a directory others may share.
// streamCreateWorkFile removes whatever stands at path (a stale file, a
// link, a FIFO planted there) and creates a new file exclusively, never
// through a link, with the permissions given (before the umask);
// streamOpenWorkFile opens an existing one (modes "r", "rb", "r+b", "ab")
// without following a link, and only when it is a regular file.
// With writeBehind, a file only written is written behind
// (platform/writebehind.h).
Stream* streamCreateWorkFile(const std::string& path, const char* mode, int permissions,
                             bool writeBehind = false);
Stream* streamOpenWorkFile(const std::string& path, const char* mode);
// Permissions of the work files: the names and dates of a family are the
// user's alone.
constexpr int kWorkFilePermissions = 0600;
constexpr int kIndexFilePermissions = 0666;

// A report: a regular file (emptied) or a character device (a printer
// port, /dev/null), reached through links like any path the user names.
// A FIFO, a socket or a directory is refused (nullptr, errno EINVAL)
// without blocking.  Written as a text stream ("w", CR LF line ends), or
// with lineFeedsOnly as a binary one ("wb").
Stream* streamOpenReport(const std::string& path, bool lineFeedsOnly = false);
// Whether streamOpenReport(path) would open the report, found out without
// creating, emptying or writing anything: an existing report is opened for
// writing and closed at once, a missing one needs a folder it can be made in.
bool reportCanBeOpened(const std::string& path);
// Closes and frees the stream; 0 when every write, the flush and the close
// succeeded, -1 otherwise.  Closing nullptr does nothing and returns 0.
int streamClose(Stream* s);
// Closes every stream still open, whatever their write state: the top of
// a run calls it when the run has ended, early or not, so that what was
// written before a failure is in its file.
void closeAllStreams();
// A stream over standard output (never translated; streamClose only
// flushes standard output, and frees the stream).
Stream* streamStdout();

const std::string& streamName(const Stream* s);
// True once a write or flush on this stream has failed.
bool streamWriteFailed(const Stream* s);

// Writes; false when the write failed (the failure is also remembered).
bool streamWrite(Stream* s, const void* data, size_t n);
bool streamPuts(Stream* s, const std::string& text);
bool streamPrintf(Stream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool streamFlush(Stream* s);
// Writes text and a line feed, as streamPrintf with "%s\n" would (a C
// string up to its zero byte), without the formatting.
bool streamPutLine(Stream* s, std::string_view text);
// Writes count lines, each followed by a line feed, as streamPutLine would
// write them one by one, but gathered into few large writes: a page of a
// report goes to the file in one piece.
bool streamPutLines(Stream* s, const std::string_view* lines, size_t count);

// Reads one line of at most n-1 bytes (after translation), stopping after a
// line feed, into buf and terminates it with a zero byte.  Returns the
// number of bytes stored (the line feed included), 0 at the end of the data
// (buf unchanged).  Embedded zero bytes are stored and counted.
int streamReadLine(Stream* s, char* buf, int n);
// Passes over the rest of the current line, its line feed included.
void streamSkipLine(Stream* s);

// streamReadLine without the copy where it can: the line's bytes without
// its line feed in line, a view of the stream's own block or else of buf
// (n bytes), valid until the next read.  Returns what streamReadLine(s,
// buf, n) would: the bytes read, the line feed included; 0 at the end.
int streamNextLine(Stream* s, char* buf, int n, std::string_view& line);

// Reads up to n raw bytes, untranslated in either mode (a text stream's
// Ctrl-Z and CRs are left to the caller); returns the number read.
size_t streamRead(Stream* s, void* data, size_t n);

// Reads up to n raw bytes at offset, as streamRead after a seek there
// would, but without moving the stream: for many small reads at scattered
// places, each one read of the file.
size_t streamReadAt(Stream* s, void* data, size_t n, int64_t offset);

// The same for a read-only stream, safe to call from any thread while the
// stream is not otherwise used: a failure is not reported but returned
// (error set to its errno, else 0), for the owner to end the run with
// streamReadFailed.  A fault a test injects (platform/faults.h) is met
// here too, on whichever thread reads.
size_t streamReadAtFromAnyThread(Stream* s, void* data, size_t n, int64_t offset, int& error);
[[noreturn]] void streamReadFailed(Stream* s, int error);
// The file descriptor of a stream opened for reading only ("r", "rb"), for
// reading its file in place (platform/mappedfile.h); -1 for other streams.
int streamReadDescriptor(const Stream* s);

// A second reader of the file that the own-reader stream s reads (opened
// read-only), for another thread: its own descriptor and block cache, the
// same name, mode and fault watch.  Its failed reads are not reported: they
// read as the end of the file, and the first one's errno is kept for
// streamReadError (0 when none) until streamClearReadError.  It is not
// among the streams closeAllStreams closes: its owner closes it with
// streamClose, on the thread that opened it.  nullptr (errno set) when no
// descriptor is left.
Stream* streamOpenSecondReader(const Stream* s);
int streamReadError(const Stream* s);
void streamClearReadError(Stream* s);

// Raw byte offset of the next byte to read or write; -1 on failure.
int64_t streamTell(Stream* s);
// Positions the stream (whence as for fseek); false on failure.
bool streamSeek(Stream* s, int64_t offset, int whence);
