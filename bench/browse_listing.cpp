// The browser's listing of a large archive: an archive of N small entries
// (100,000 by default) is written to FILE, then listed into the browser's
// model in batches as the window fills it. Prints the time until the first
// batch is there (what the window shows first) and until the last; run it
// under /usr/bin/time -f %M for the peak memory. With "list" in place of N
// the FILE written before is only listed, so that the peak is the
// listing's alone.
//   browse-listing FILE [N | list]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "samples/sample_writer.h"
#include "ui/common/entry_model.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  tova::EntryModel model;
  Clock::time_point start;
  double firstBatch = -1;
};

void Append(void* user, std::vector<tova::ListedOutput>* batch) {
  Run* run = static_cast<Run*>(user);
  if (run->firstBatch < 0 && !batch->empty())
    run->firstBatch = std::chrono::duration<double>(Clock::now() - run->start).count();
  run->model.Append(std::move(*batch));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: browse-listing FILE [N]\n");
    return 2;
  }
  const bool listOnly = argc > 2 && std::string(argv[2]) == "list";
  const unsigned long count = argc > 2 && !listOnly ? std::strtoul(argv[2], nullptr, 10) : 100000;
  std::vector<tova::samples::PakMember> members;
  if (!listOnly) members.reserve(count);
  for (unsigned long i = 0; i < count && !listOnly; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "dir%03lu/entry%06lu.txt", i / 1000, i);
    members.push_back({name, {static_cast<uint8_t>('a' + i % 26), '\n'}});
  }
  if (!listOnly) {
    const tova::samples::Bytes archive = tova::samples::BuildPakV2(members);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  }
  members.clear();
  members.shrink_to_fit();

  Run run;
  run.start = Clock::now();
  std::string failure;
  if (!tova::ListEntries(argv[1], "/nonexistent-base", 0, 512, Append, &run, nullptr, nullptr,
                         &failure)) {
    std::fprintf(stderr, "browse-listing: %s\n", failure.c_str());
    return 1;
  }
  const double total = std::chrono::duration<double>(Clock::now() - run.start).count();
  std::printf("entries %u outputs %u nodes %u first-batch %.3f s all %.3f s\n",
              run.model.EntryCount(false), run.model.OutputCount(), run.model.NodeCount(),
              run.firstBatch, total);
  return listOnly || run.model.EntryCount(false) == count ? 0 : 1;
}
