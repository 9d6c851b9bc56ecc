#pragma once
#include <string_view>
#include <vector>

namespace lunvo {

struct embeddedFile {
  std::string_view name;  // file name inside ui/, no folder
  std::string_view data;
};

// The files of ui/, embedded at build time.
const std::vector<embeddedFile>& embeddedFiles();

}  // namespace lunvo
