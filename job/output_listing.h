// The listing of a job's outputs as every front end shows it: one record per
// output, kind<TAB>size<TAB>entry<TAB>output, where the entry is the archive
// member the output comes from (as entry patterns see it, so a listing can be
// turned into patterns) or "-" for a file itself, and the output is the path
// below the output base.
//
// A field is written in its exact bytes when the record is ended by NUL, and
// otherwise when it is printable UTF-8. Any other field is escaped: every
// control byte (below 0x20, 0x7F, and the C1 controls), every byte that is no
// UTF-8 and every '%' become %XX, so that the record stays one line.
#pragma once

#include <cstdint>
#include <string>

#include "job/job_context.h"

namespace tova {

// Valid UTF-8 without control characters.
bool IsPrintableUtf8(const std::string& text);
// One field as the listing prints it (see above); none counts as empty.
std::string ListingField(const char* text, bool exact);
// The record of one output, without its end. "-" for a size that is not
// known before converting (a bitmap's) and for a file's own entry.
std::string ListingRecord(const OutputReport& report, bool exact);
// The closing record of a listing: "total<TAB>bytes<TAB>outputs<TAB>-".
std::string ListingTotalsRecord(uint64_t outputs, uint64_t bytes);

}  // namespace tova
