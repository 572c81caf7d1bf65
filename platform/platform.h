// The operating-system seam. Nothing outside platform/ calls the operating
// system (files, heap, threads, text conversion) directly; everything goes
// through these functions, implemented once per platform (platform/posix/,
// platform/win32/).
//
// Paths are exact ("native"): zero-terminated byte strings in this
// platform's own path form, handed to the operating system and back without
// any code page conversion, so that every name a user or the system has is
// opened by its exact spelling. On POSIX they are the bytes exactly as the
// system has them (usually UTF-8, but any bytes but '/' and zero may occur);
// on Windows they are the UTF-8 of the UTF-16 path (WTF-8 for an unpaired
// surrogate), turned into UTF-16 inside platform/win32 at every call, which
// loses nothing. In both forms no byte of a multi-byte character is ASCII, so
// a separator or a dot is found by a plain byte search.
//
// Names from game data are code page 932 and become native through
// GameNameToNative; the system's display texts (messages, log lines) stay
// code page 932, and a native path is shown through its display form
// (runtime/display_path.h).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tova::platform {

// ---------------------------------------------------------------- files

// A file descriptor on POSIX, a HANDLE on Windows (INVALID_HANDLE_VALUE is -1).
using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidFileHandle = -1;

// The separator of this platform's paths.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether two spellings that differ only in the case of ASCII letters name
// the same file (Windows), or two files (POSIX).
#ifdef _WIN32
inline constexpr bool kPathsIgnoreCase = true;
#else
inline constexpr bool kPathsIgnoreCase = false;
#endif

// Whether a program's own directory is a place for its output: on Windows a
// portable program lives in a folder of its own; on POSIX programs share bin
// directories that hold nothing else.
#ifdef _WIN32
inline constexpr bool kProgramDirectoryTakesOutput = true;
#else
inline constexpr bool kProgramDirectoryTakesOutput = false;
#endif

// The length of an absolute path's root: the part that is never created as
// a directory. On POSIX 1 for "/". On Windows 3 for a drive ("C:\"); for a
// UNC path (\\server\share\...) the index behind the separator that ends
// the share name, or where the share name begins when none follows; the
// \\?\ forms of both alike. 0 for a relative path (on Windows "C:x" and
// "\x" too), which is resolved against the program's directory.
uint32_t PathRootLength(const char* path);

enum class Disposition {
  OpenExisting,  // the file must exist
  CreateAlways,  // create, truncating an existing file
  OpenAlways,    // open, creating the file when it is missing
  CreateNew,     // create; fails when anything is under the name (a link is
                 // never followed, also a dangling one)
};

// Opens `path` with the given access and disposition; the position starts at
// 0. Carries the sequential-scan hint. Only regular files open: a directory,
// pipe or device gives kInvalidFileHandle, as does any other failure.
FileHandle OpenFile(const char* path, bool read, bool write, Disposition disposition);

// One system call each. Return the bytes transferred, or -1 on failure.
int64_t ReadFile(FileHandle file, void* buffer, uint32_t count);
int64_t WriteFile(FileHandle file, const void* buffer, uint32_t count);

// origin: 0 from the start, 1 from the current position, 2 from the end.
// On success stores the new position when `newPosition` is given.
bool SeekFile(FileHandle file, int64_t offset, int origin, uint64_t* newPosition);
bool TellFile(FileHandle file, uint64_t* position);
bool FileSize(FileHandle file, uint64_t* size);
// Forces written data to the device (fsync).
bool FlushFile(FileHandle file);
// False when the system reports that the close failed (data written may be
// lost); the handle is gone either way.
bool CloseFile(FileHandle file);

bool DeleteFile(const char* path);
// True when anything at all is present under exactly this name: a file, a
// directory, or a symbolic link, also a dangling one.
bool PathExists(const char* path);
bool CreateDirectory(const char* path);

// Writes the exact path of the running executable (native, zero terminated)
// into `buffer`, as far as it fits. Returns the path's length without the
// zero; a result >= size means it did not fit. 0 on failure.
uint32_t ExecutablePath(char* buffer, uint32_t size);

// True when the process's standard error goes to a terminal, where a
// progress display can be redrawn in place after a carriage return. A
// Windows console is switched to VT mode on the way where it can be.
bool IsErrorOutputTerminal();
// True when that terminal takes the VT100 erase-line sequence: always on
// POSIX; on Windows when the console is in VT mode (Windows 10 and later),
// else a line is cleared by overwriting it with spaces.
bool ErrorOutputTakesVtSequences();
// The width in columns of the terminal that standard error shows on: the
// terminal's own size, else a positive COLUMNS in the environment, else 80.
uint32_t ErrorOutputColumns();

// Writes UTF-8 text to the standard output, or with `error` to the standard
// error: on a Windows console through the wide console calls, so that every
// character shows whatever the console's code page; anywhere else (a file,
// a pipe, a POSIX terminal) as the UTF-8 bytes. False when not all of it
// could be written (a full disk, a closed pipe).
bool WriteStandardText(bool error, const std::string& text);
// Writes bytes to the standard output exactly as they are (binary: no
// console conversion, no line-end translation). False when not all of them
// could be written.
bool WriteStandardBytes(const void* data, size_t length);
// Reads the standard input to its end, exact bytes. False on a read error.
bool ReadStandardInput(std::string* bytes);

// `path` made absolute against the current directory, in its exact
// spelling: on POSIX "." components and repeated separators are dropped and
// ".." is left to the file system (which knows where links lead), and the
// current directory is asked only for a relative path; on Windows the
// system's own rules apply (GetFullPathNameW: '/' is a separator too, "."
// and ".." are resolved, a drive-relative path uses that drive's directory).
bool AbsolutePath(const char* path, std::string* absolute);

// The process's current directory, exact (native).
bool GetCurrentDirectory(std::string* directory);
bool SetCurrentDirectory(const char* directory);

// The user's home directory, exact (on POSIX $HOME, else the password database).
bool HomeDirectory(std::string* directory);
// The folder where the user keeps documents, exact: Windows' Documents
// folder; on POSIX the home directory.
bool DocumentsDirectory(std::string* directory);
// The user's folder for temporary files, exact, without a trailing separator
// (the root keeps its own): Windows' temporary folder (GetTempPathW, where a
// zip opened in Explorer is unpacked); on POSIX $TMPDIR when it is absolute,
// else /tmp.
bool TemporaryDirectory(std::string* directory);
// True when the user may create files in the directory (it exists, is a
// directory, and the user has write and search permission there).
bool IsWritableDirectory(const char* path);

// What a directory entry is, as it is itself: a symbolic link (or a Windows
// reparse point) is Other, never what it points to.
enum class EntryKind { File, Directory, Other };
// Called once per entry; false stops the listing.
using DirectoryVisitor = bool (*)(void* user, const char* name, EntryKind kind);
// Calls `visit` for every entry of the directory but "." and "..", in no
// particular order. False when the directory cannot be read, or when the
// visitor stopped.
bool ListDirectory(const char* path, DirectoryVisitor visit, void* user);
// True when the path names a directory (a link to one counts: the user
// chose it).
bool IsDirectory(const char* path);

// The paths that a command-line argument with wildcards stands for. On
// Windows, where the shell hands `*` and `?` to the program, they are
// matched in the argument's last component against the long names of the
// directory's entries (never their 8.3 short names), without regard to case
// as the file system does; the matches, the argument's directory followed by
// each name, come in ordinal UTF-16 order. False when the last component has
// no wildcard or nothing matches: the argument then stands for itself. On
// POSIX the shell has expanded them already: always false.
bool ExpandWildcards(const char* argument, std::vector<std::string>* matches);

// The path of what `path` names with every link and "."/".." component
// resolved: the physical path (on Windows the final path, without its
// "\\?\" prefix). False when it cannot be resolved.
bool PhysicalPath(const char* path, std::string* physical);

// What tells one file or directory apart from every other on this system
// while it exists: device and inode on POSIX, volume serial number and file
// ID on Windows.
struct FileIdentity {
  uint64_t volume;
  uint64_t file;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of what `path` names (links followed). False when it is
// missing or cannot be asked.
bool IdentifyFile(const char* path, FileIdentity* identity);

// ----------------------------------------------------------- output files
//
// Output is written so that nothing present is ever replaced and no final
// name shows a file before it is whole and durable: the data goes to a
// temporary in the target directory, is flushed, and is then claimed under
// its final name by an operation that fails when the name is taken; then
// the directory is flushed. Directories below the output base are opened one
// component at a time relative to their parent and never through a symbolic
// link, so a link planted inside the output tree leads nowhere.

// The answer of one attempt on one name.
enum class NameOutcome {
  Done,    // opened, created or claimed
  Taken,   // something is under the name (a symbolic link too), or a file
           // stands where a directory is needed: another name may do
  Failed,  // anything else (no permission, read-only, no space, I/O error,
           // name too long): another name would fare no better
};

struct Directory;

// Opens the directory `path` as the user gave it (links in it are
// followed), creating it and its missing parents. None on failure; the
// reason is then LastFailureText().
Directory* OpenOutputBase(const char* path);
// Opens the directory `name` (one path component) inside `parent`, creating
// it when it is missing, without following a symbolic link.
NameOutcome OpenSubdirectory(Directory* parent, const char* name, Directory** directory);
// Forces the directory's entries to the device. False on failure.
bool FlushDirectory(Directory* directory);
void CloseDirectory(Directory* directory);

// An output file before it has a name.
struct TemporaryFile;

// A new, empty temporary in `directory`, open for writing: unnamed where the
// file system allows it, else under a hidden name that carries the host, the
// process and the process's start time. None on failure (LastFailureText()).
TemporaryFile* CreateTemporaryFile(Directory* directory);
// The handle through which the data is written (WriteFile, SeekFile ...).
FileHandle TemporaryFileHandle(const TemporaryFile* file);
// Starts writing the temporary's data written so far to the device, without
// waiting for it: a long file's final flush then finds most of it there. A
// hint only; FinishTemporaryFile still decides. Windows has no such call and
// does nothing.
void StartTemporaryWriteback(const TemporaryFile* file);
// Forces the data to the device and ends writing: true only when the flush
// and the close of the written handle both succeeded.
bool FinishTemporaryFile(TemporaryFile* file);
// After FinishTemporaryFile and before the file is claimed or discarded: a
// new handle that reads the temporary's data from its start (closed with
// CloseFile), or kInvalidFileHandle.
FileHandle ReadTemporaryFile(const TemporaryFile* file);
// Opens the regular file `name` (one component) in `directory`, or the path
// `name` without a directory, for reading, without following a symbolic link
// in its last component: kInvalidFileHandle when nothing is there, or a
// link, a directory or anything but a regular file.
FileHandle OpenRegularFileIn(Directory* directory, const char* name);
// FinishTemporaryFile for `count` temporaries at once: their flushes are
// issued together, so that the device commits them as one group, and
// results[i] is what FinishTemporaryFile would have answered for files[i].
// A failure of one leaves the others alone.
void FinishTemporaryFiles(TemporaryFile* const* files, size_t count, bool* results);

// How a group of flushes is issued: by one flush of each file system that
// the group's files lie on (syncfs), through the kernel's submission ring
// (io_uring, up to 256 in one submission), spread over flusher threads (up
// to 64 at once), or one after another. TOVACONV_FLUSH=syncfs, io_uring,
// threads or serial forces one. By default syncfs where the kernel reports
// write-back errors through it (Linux 5.8 on); files on a file system that
// it is not trusted for, and the files of a file system whose flush
// reported an error (each then learns its own answer), are flushed one by
// one through the ring where the kernel offers it to this process
// (container profiles often forbid it), else on the threads. A ring that
// fails at its first use gives way to the threads for good. Windows has the
// threads and serial only.
enum class FlushMethod { FileSystem, Ring, Threads, Serial };
FlushMethod CurrentFlushMethod();
// The method for the files that a file system's flush does not stand for:
// CurrentFlushMethod() unless that is FileSystem.
FlushMethod FileByFileFlushMethod();
// "syncfs", "io_uring", "threads" or "serial".
const char* FlushMethodName(FlushMethod method);

// How many temporaries this process may keep open at once, each with the
// directory it is to be named in, leaving room for every other file it
// opens: on POSIX from the descriptor limit, raised to its hard limit (up
// to 8,192) where it was lower; on Windows, where handles are plentiful,
// a fixed 4,096. The first call (best before threads are started) also
// makes room for them in the process's descriptor table at once: Linux
// waits for an RCU grace period at every doubling of a table that threads
// share, which cost 90 ms for 3,000 descriptors.
uint32_t TemporariesOpenAtOnce();

// Gives a finished temporary the name `name` (one component) in `directory`
// without replacing anything; `directory` must lie on the temporary's file
// system. Done once; Taken leaves the temporary for another name.
NameOutcome ClaimTemporaryFile(TemporaryFile* file, Directory* directory, const char* name);
// Removes a claimed name again (after a failed directory flush).
bool UnclaimFile(Directory* directory, const char* name);
// Gives the claimed file `name` in `from` the name `newName` in `to` (same
// file system) without replacing anything: Taken when that name is taken.
NameOutcome MoveClaimedFile(Directory* from, const char* name, Directory* to, const char* newName);
// Frees the temporary; an unclaimed one vanishes with everything written.
void DiscardTemporaryFile(TemporaryFile* file);

// Removes from `directory` the hidden temporaries that processes of this
// host left behind when they were killed (their process is gone).
void RemoveLeftoverTemporaries(Directory* directory);
// True when `name` (one component) has the form of a hidden temporary's
// name, of any host or process.
bool IsTemporaryFileName(const char* name);

// `component` (one path component) as these file systems can hold it with
// `reserve` more bytes after it: a component that is too long keeps its
// extension and loses the end of its stem, cut at a character boundary. The
// same input always gives the same result.
std::string FitComponent(const std::string& component, size_t reserve);

// True when the file system takes the two names (or paths) for one: the
// same bytes on POSIX; on Windows the same UTF-16 apart from case.
bool SameFileName(const char* first, const char* second);

// The system's words for the latest failure of a file function of this
// thread (UTF-8), for messages that name the reason.
std::string LastFailureText();
// Keeps the reason of the system call that has just failed on this thread
// for LastFailureText (for the services that report a bare false).
void NoteLastFailure();

// ---------------------------------------------------------- environment

// The value of the environment variable `name` (UTF-8 on Windows, the bytes
// as they stand on POSIX). False when it is not set.
bool EnvironmentValue(const char* name, std::string* value);
// The number of processors this process may run on; at least 1.
uint32_t ProcessorCount();

// ------------------------------------------------------------- signals

// A request from outside to end the program: the terminal's interrupt, a
// termination request, or the terminal going away. `signalNumber` is the
// number that an exit status of 128 + it reports.
using StopSignalHandler = void (*)(int signalNumber);
// From now on those requests call `handler` (in signal context: it may only
// set flags or end the process) instead of ending the process.
void WatchStopSignals(StopSignalHandler handler);

// ----------------------------------------------------------------- heap

void* HeapAllocate(size_t count);
void* HeapReallocate(void* block, size_t count);
void HeapRelease(void* block);

// --------------------------------------------- threads and synchronisation

using ThreadEntry = void (*)(void* argument);
// Starts a detached thread on entry(argument); the thread ends itself by
// returning. False when the thread cannot be started.
bool StartThread(ThreadEntry entry, void* argument);

// A thread that another waits for (a worker of a pool): started on
// entry(argument), ended by returning, then joined exactly once.
struct Thread;
// None when the thread cannot be started.
Thread* StartJoinableThread(ThreadEntry entry, void* argument);
// Waits until the thread has returned and frees the record.
void JoinThread(Thread* thread);

// A mutual-exclusion lock and a condition that threads holding it wait on.
struct Lock;
Lock* CreateLock();  // none when memory runs out
void AcquireLock(Lock* lock);
void ReleaseLock(Lock* lock);
void DestroyLock(Lock* lock);
struct Condition;
Condition* CreateCondition();  // none when memory runs out
// Releases the lock, waits until woken (or spuriously), takes it again.
void WaitCondition(Condition* condition, Lock* lock);
void WakeAllWaiting(Condition* condition);
// Wakes one thread that waits, if any: for work that one thread can take.
void WakeOneWaiting(Condition* condition);
void DestroyCondition(Condition* condition);

// A manual-reset event: stays set until it is reset.
struct Event;
Event* CreateManualResetEvent(bool initiallySet);
void SetEvent(Event* event);
void ResetEvent(Event* event);
// Waits at most `milliseconds`; true when the event is set.
bool WaitForEvent(Event* event, uint32_t milliseconds);
void DestroyEvent(Event* event);

void Sleep(uint32_t milliseconds);
// Milliseconds since a fixed moment (the system's start), never going back.
uint64_t MonotonicMilliseconds();

// ------------------------------------------------------------ formatting

// The formatter writes at most kFormatLimit bytes including the terminating
// zero; a longer result is cut there. Conversions: %s %c %d %u %lu %X %x %%,
// with an optional 0 flag and width (%02d %03d %05d %08X). Integer arguments
// are 32-bit (int or unsigned int), %lu included, as with the Windows
// formatter the system was written for.
inline constexpr size_t kFormatLimit = 1024;
int FormatText(char* out, const char* format, ...);
int FormatTextV(char* out, const char* format, va_list arguments);

// ------------------------------------------------------- text conversion

// Code page 932 to UTF-8, for showing the system's texts on a UTF-8 screen.
// A byte sequence that is not valid code page 932 becomes %XX per byte
// (upper-case hex).
std::string Cp932ToUtf8(const char* text);
// A name from game data (code page 932) in the native form, converted as the
// Windows "A" functions would with code page 932: here the UTF-8 of
// Cp932ToUtf8, %XX per invalid byte, so every entry can still be written.
// On Windows the characters no file name may hold get %XX too, and so do
// the first character of a component that is a device name (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9, any case, with or without an
// extension) and a component's final dot or space, which the system would
// drop; "." and ".." stay. Separators are the caller's business.
std::string GameNameToNative(const char* name);
// True when the `length` bytes are valid code page 932 throughout (every
// byte or byte pair has a character).
bool IsCp932Text(const char* text, size_t length);
// UTF-8 to code page 932. False when the text holds a character that code
// page 932 cannot hold, or one that would convert back as another character
// (the yen sign U+00A5 would come back as '\'), or is not valid UTF-8.
bool Utf8ToCp932(const char* text, std::string* out);

}  // namespace tova::platform
