// What the two progress pairs show: a bar position and the counter's text.
#pragma once

#include <cstdint>
#include <string>

namespace tova {

// Bar position 0..100 of done out of total: done is lowered to total, the
// quotient truncated; 0 when total is 0.
int ProgressPosition(uint32_t done, uint32_t total);

// The files counter, "done/total"; only a real total caps done.
std::string FileProgressText(uint32_t done, uint32_t total);
// The output counter, the number of files written.
std::string OutputCountText(uint32_t outputs);

}  // namespace tova
