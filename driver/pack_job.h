// Repacking: a game file rebuilt from a folder of converted files. With a
// template (a PAK archive, PGA image or CHR sheet) the new file starts as a
// byte copy of it; every entry whose converted file was edited is encoded
// back into the entry's own kind and only its index fields change, so an
// unedited folder gives back the template byte for byte. Without a template
// an archive is built from every file of a folder, as stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "job/entry_filter.h"
#include "job/job_context.h"

namespace tova {

struct PackRequest {
  const char* templatePath;  // exact; none: build an archive from the folder alone
  const char* folder;        // exact: the template's own output directory of one conversion
  const char* output;        // exact: the new file, which must not exist
  // The settings of the conversion that made the folder.
  int imageFormat;           // IMAGE_FORMAT_*
  bool rawEntries;
  PgaKeySetting pgaKey;
  EntryFilter* entryFilter;  // borrowed; none: every entry
  bool addFiles;             // files of no entry become new entries
  int pakVersion;            // without a template: 1 or 2
  uint32_t workers;          // threads comparing and encoding entries; 0: one per processor
};

enum class PackResult {
  Done,      // the new file is written
  Refused,   // nothing was made; the reason is logged
  Stopped,   // the job was asked to stop; nothing was made
};

// Runs the repack on the calling thread, the entries of an archive compared
// and encoded on a pool of request->workers threads (the new file is the
// same with any number). With the pool, the listing that maps files to
// entries and the copy of the template each run on a thread of their own,
// and entries are compared as soon as the listing has named their files;
// what they show waits until the listing is checked and the copy has ended.
// They draw on the conversion's memory budget; image buffers kept between
// entries add at most 64 MiB, and so do the edited entries packed before
// then; an entry whose files need more than its share (an edited image far
// larger than its entry) is packed on the calling thread, one at a time.
// Reports through the job
// context: the progress counters, one log line per notice (an entry whose
// file is missing, a header kind written in another form, a position that
// differs from its image) and the reason of a refusal. The new file is
// written as every output is: a temporary in its directory, flushed, then
// claimed without replacing anything. Calls NotifyJobFinished last.
PackResult RunPackJob(const PackRequest* request, JobContext* jobContext);

// Reads the frame list that a CHR conversion writes beside the frames: one
// line "<name>, x:X, y:Y, width:W, height:H" per frame, CR LF or LF, the
// last line break optional. Appends each line's x, y, width and height to
// *frames and returns 1, or returns 0 with *badLine the number (from 1) of
// the first line that does not read.
int ParseFrameList(const uint8_t* text, size_t length, std::vector<std::array<uint16_t, 4>>* frames,
                   uint32_t* badLine);

}  // namespace tova
