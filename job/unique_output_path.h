// Output files under unique names: the one write path of every output. The
// data goes to a temporary in the target directory; only when it is whole
// and flushed is it claimed under the first free candidate name, by an
// operation that never replaces anything, and the directory is flushed. So
// nothing present is ever overwritten, any number of jobs may write into one
// base at once, and a run killed at any moment leaves no partial file under
// a final name.
//
// Candidates for the name N in the relative directory D: underscores 0-9
// before N's leaf, first in D, then in the siblings D01 ... D99. Directories
// below the base are made as needed and never entered through a symbolic
// link; something under a name, a file where a directory is needed and a
// link all count as taken. Any other failure ends the search at once.
#pragma once

#include <cstdint>
#include <string>

#include "job/path_manager.h"
#include "runtime/byte_stream.h"

namespace tova {

// Why an output file could not be written.
enum class OutputFailure {
  None,
  NoName,   // every candidate was taken, or no name could be composed
  Failed,   // the system refused (permissions, space, I/O, flush or close)
  Moved,    // a file that names its group: the group moved on without it
};

struct OutputFile;

// A new output file for `name` (relative, platform separators, possibly with
// subdirectories) whose extension is replaced by `extension` (".png"), or
// kept when that is none, below the manager's current relative directory.
// Nothing is made on disk yet. None without a base, a relative directory, a
// name or memory.
OutputFile* CreateOutputFile(PathManager* manager, const char* name, const char* extension);
// The full path of the intended name; once claimed, of the name it got.
const char* OutputFilePath(const OutputFile* file);
// The same path below the manager's base directory.
const char* OutputFileRelativePath(const OutputFile* file);
// The archive member the file comes from (PathManager::member when it was
// made), or none.
const char* OutputFileMember(const OutputFile* file);
// That member's index in its archive (0 without a member).
uint32_t OutputFileMemberIndex(const OutputFile* file);
// In a listing that keeps them (PathManager::keepsListedBytes), the bytes of
// the finished file (OutputFileBytes of them); else none.
const uint8_t* OutputFileKeptBytes(const OutputFile* file);
// 1 when the claim found the file's exact bytes under one of its names
// (PathManager::skipIdentical): nothing was written, OutputFilePath names
// the file found, and it counts as already there, not as an output.
int OutputFileAlreadyThere(const OutputFile* file);
// The bytes of a finished file.
uint64_t OutputFileBytes(const OutputFile* file);
// 1 when the file was claimed under another name than the intended one.
int OutputFileRenamed(const OutputFile* file);
// 1 when the directory of the first candidate to be tried exists already,
// so that opening the file makes no directory. A directory made while an
// earlier file waits to be claimed could take that file's name, so such an
// open waits for the earlier claims.
int OutputDirectoryExists(const OutputFile* file);
// 1 when claiming one of `pending` (opened, not yet claimed) could take a
// name that opening `file` would make as a directory: a pending output in
// the parent of a directory still to be made whose candidate names (the
// underscored leaves) meet that directory's name, or its numbered forms,
// under the file system's rule for names. Only then must `file` wait for
// the earlier claims.
int OutputsMeetNewDirectories(OutputFile* const* pending, size_t count, const OutputFile* file);
// Makes the temporary in the directory of the first candidate that can hold
// it. 1, or 0 with *failure set.
int OpenOutputFile(OutputFile* file, OutputFailure* failure);
// OpenOutputFile in its two halves, so that the temporary can be made on a
// worker thread. Preparing chooses the directory of the first candidate that
// can hold the file, making what is missing, and rids it of leftovers: it
// reads and changes what the manager knows about names, so it happens on
// the driver's thread, in walk order. 1, or 0 with *failure set.
int PrepareOutputFile(OutputFile* file, OutputFailure* failure);
// Makes the prepared file's temporary in that directory and its stream. It
// touches this file only, so any thread may do it. 1/0 (a failure is
// OutputFailure::Failed).
int OpenOutputTemporary(OutputFile* file);
// The stream that the data is written to (owned by the output file; its
// flush is a no-op, the data is made durable once, when it is claimed).
ByteStream* OutputFileStream(OutputFile* file);
// Flushes the data, claims the first free candidate and flushes its
// directory. 1 when the file is whole and durable under OutputFilePath;
// 0 with *failure set, and then nothing is under any final name.
int FinishOutputFile(OutputFile* file, OutputFailure* failure);
// In a listing (PathManager::listing) the same calls write into a stream
// that keeps nothing and claim names against those this run has claimed,
// as into an empty base; no directory and no file is made.
// FinishOutputFile in its two halves. Sealing ends the stream and makes the
// data durable; it touches this file only, so a worker thread may do it.
// Claiming names the sealed file; it reads and changes what the manager
// knows about names, so it happens on the driver's thread, in walk order.
int SealOutputFile(OutputFile* file);
// SealOutputFile for `count` files at once, their flushes issued together
// (platform::FinishTemporaryFiles); results[i] is files[i]'s.
void SealOutputFiles(OutputFile* const* files, size_t count, int* results);
int ClaimOutputFile(OutputFile* file, OutputFailure* failure);
// ClaimOutputFile without the directory flush, for outputs made durable as
// a group: names are claimed one after another, then FlushOutputDirectory
// for each file makes its name durable, flushing a directory only once for
// all the names claimed in it before. A failed flush removes the file's
// name again (0); nothing is then under it.
int ClaimOutputName(OutputFile* file, OutputFailure* failure);
int FlushOutputDirectory(OutputFile* file);
// Frees the record; a file that was not finished leaves nothing behind.
void DestroyOutputFile(OutputFile* file);

// Groups (a CHR sheet's base image, frames and the list that names them).
// Between BeginOutputGroup and EndOutputGroup the outputs of the manager are
// claimed as one group, under one candidate: one directory variant and one
// underscore count. The first one claimed searches as any other, and its
// claim, which never replaces anything, reserves the candidate; every later
// one is claimed under exactly that candidate. When its name is taken there,
// the group moves the names it has claimed to the next candidate where all
// of them are free (a rename that never replaces either) and claims it there.
// So the group's files share one variant and one count whatever else is
// written beside them at the same time; a kill in between may leave some of
// them under the earlier count, never another group's files under theirs.
void BeginOutputGroup(PathManager* manager);
// Hands a claimed output of the group to the group, which keeps it (its
// handles closed) so that it can move, with what its report says. 1; 0 when
// memory runs out (the file stays the caller's).
int KeepGroupOutput(PathManager* manager, OutputFile* file, const char* kind, const char* entry,
                    bool sizeKnown, uint64_t size);
// The kept outputs in claim order, with their final paths once the group is
// complete, and what was noted for their reports.
struct OutputNote {
  const char* kind;
  const char* entry;
  bool sizeKnown;
  uint64_t size;
};
uint32_t GroupOutputCount(const PathManager* manager);
const OutputFile* GroupOutput(const PathManager* manager, uint32_t index, OutputNote* note);
// Marks a group's file whose data names the group's other outputs by the
// group's count (the CHR list). When its own name is taken, the group moves
// on without it: its claim fails with OutputFailure::Moved and nothing is
// under any name, so that the caller makes it again for the new count and
// no list ever stands beside files it does not name.
void MarkOutputNamesGroup(OutputFile* file);
// How many such files the group moved on without since the last call (the
// count goes back to 0).
uint32_t TakeGroupRemakes(PathManager* manager);
// The group's underscore count (0 before its first claim).
uint32_t GroupUnderscores(const PathManager* manager);
// With PathManager::skipIdentical, once every output of the group is kept:
// the group's intended candidate, the first before the one it got whose
// names this run has not claimed or found (what a run into a base without
// the group would have taken), with the underscores of its names; false
// when there is none (the group got its intended names).
bool IntendedGroupCandidate(const PathManager* manager, uint32_t* candidate, uint32_t* underscores);
// When every name of that candidate already holds exactly what the group
// wrote (the last output compared as `lastBytes` instead, when given: the
// list as it reads under those names), the group's own files go again and
// every kept output names the file found, counted as already there;
// otherwise the group stays as written. 1 when the group is already there.
int SettleIdenticalGroup(PathManager* manager, uint32_t candidate, const uint8_t* lastBytes,
                         uint64_t lastLength);
// Frees the kept outputs; the group is over.
void EndOutputGroup(PathManager* manager);

// Makes the output base `directory` (missing parts included) and checks that
// a file can be written into it. 1, or 0 with the system's reason (UTF-8)
// in *reason. Front ends refuse an unwritable base before a job starts.
int CheckOutputBase(const char* directory, std::string* reason);

// Frees what the memory holds and zero-fills it.
void ForgetOutputNames(OutputNameMemory* names);
void ForgetListedNames(ListedNames* listed);

}  // namespace tova
