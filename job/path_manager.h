// Where the output of the file being converted goes: a base directory and a
// stack of relative output directories below it, the top one current. All of
// them are exact (native) paths: a user's name keeps its spelling, '\'
// included. Output files (unique_output_path.h) get their names from it.
#pragma once

#include <cstdint>

namespace tova {

struct ConversionPool;
struct OutputFile;

inline constexpr uint32_t PATH_SLOT_STEP = 256;

// A set of texts (open addressing over heap copies).
struct TextSet {
  char** slots;
  uint32_t slotCount;  // 0 or a power of two
  uint32_t count;
};

// What the job has learned about output names while it runs, kept and read
// by unique_output_path.cpp; zero-filled it knows nothing.
struct OutputNameMemory {
  TextSet exhausted;          // names of which every candidate was taken
  TextSet cleaned;            // directories already rid of leftover temporaries
  char* lastName;             // the last name searched, and the first of its
  uint32_t lastNext;          // candidates not known to be taken
  uint32_t grouped;           // 1 while a group of outputs is claimed as one
  uint32_t pinnedCandidate;   // 0: none yet; else the group's candidate + 1
  OutputFile** groupFiles;    // the group's claimed outputs, kept until it ends
  uint32_t groupCount;
  uint32_t groupCapacity;
  TextSet groupNames;         // "name\nK" for the K-th output of a name in the group
  uint32_t groupMoves;        // candidates the group has tried to move to
  uint32_t groupRemakes;      // files that name the group, left to be made again
  uint32_t claims;            // names claimed so far
  TextSet accounted;          // skipping identical outputs: the paths this run claimed or
                              // found already there, never compared again
  char* flushedDirectory;     // the directory flushed last (full path), and
  uint32_t flushedAt;         // the claims it holds durably: those before this
};

// In a listing, what the job would have made so far: it stands for the
// output tree, which starts empty, for the whole job.
struct ListedNames {
  TextSet files;        // full paths claimed
  TextSet directories;  // full paths of the directories made
};

struct PathManager {
  char* baseDirectory;          // ends with the separator whenever not empty
  char** relativeDirectories;   // slot 0 never holds a directory
  uint32_t top;                 // 0: no relative directory
  uint32_t slotCount;
  // 1: a listing. Outputs get the names that a run into an empty base would
  // give them and their data is measured, but nothing is made on disk.
  int listing;
  int keepsListedBytes;  // in a listing: each output's bytes are kept for its report
  // 1: an output whose name already holds exactly its bytes (a regular
  // file, not a link, that this run did not write) is left as it is and
  // counted as already there.
  int skipIdentical;
  ListedNames listed;
  // The leading bytes of baseDirectory that are the job's output base (the
  // rest comes from a selected folder); outputs are reported below it. 0:
  // all of it.
  uint32_t outputBaseLength;
  OutputNameMemory names;
  // The archive member being written (UTF-8, '/' between components),
  // borrowed from the extract loop; none for a file itself. Every output
  // file keeps a copy for its report.
  const char* member;
  uint32_t memberIndex;  // that member's index in its archive, while `member` is set
  // Images are converted on a pool of this many threads (below 2: in line);
  // the pool is made for the first image, so a job without images starts
  // no thread. Released with the manager, after its last task.
  uint32_t poolWorkers;
  ConversionPool* pool;         // owned; none: not made (yet), or refused
};

// Empties the record and reserves the first 256 slots. 1/0.
int InitPathManager(PathManager* manager);
// Frees everything and zero-fills the record.
void ReleasePathManager(PathManager* manager);
// Replaces the base with a copy of text, adding a separator when the text is
// not empty and does not end in one. 1/0.
int SetBaseDirectory(PathManager* manager, const char* text);
// Sets the base to the directory that holds the running program. 1/0.
int SetBaseToProgramDirectory(PathManager* manager);
// Pushes the normalised text: a separator appended unless it ends in one,
// every '.' turned into '_' (data.pak is stored as data_pak/). 1/0; on
// failure the stack is unchanged.
int PushRelativeDirectory(PathManager* manager, const char* text);
int PopRelativeDirectory(PathManager* manager);
void ClearRelativeDirectories(PathManager* manager);
// The current relative directory, or none when the stack is empty.
const char* TopRelativeDirectory(const PathManager* manager);
// The manager's pool, made at its first use with the job's context (its stop
// and pause checks); none: write in line.
struct JobContext;
ConversionPool* UsePathManagerPool(PathManager* manager, JobContext* jobContext);

}  // namespace tova
