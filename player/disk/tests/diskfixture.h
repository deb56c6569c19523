#pragma once
// Small recorder disks for the index and span tests: index files in either
// layout and empty block files (the readers only look for them).
#include <string>
#include <vector>

#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"

namespace disktest {

namespace rec = vyx::testing::recorder;

inline rec::IndexRecordSpec Record(const std::string& name, uint32_t channel, uint32_t start, uint32_t end) {
  rec::IndexRecordSpec r;
  r.name = name;
  r.channel = channel;
  r.start = start;
  r.end = end;
  r.size = 1000;
  r.text = "T";
  return r;
}

inline void Touch(const std::string& root, const std::string& name) {
  vyx::testing::WriteFileBytes(root + "/" + name + ".rqm", {});
}

// A table-layout disk (INDEX00 unmarked header, INDEX01 marked) whose block
// files all exist.
inline void TableDisk(const std::string& root, const std::vector<rec::IndexRecordSpec>& records) {
  std::vector<std::pair<uint32_t, rec::IndexRecordSpec>> slots;
  for (size_t i = 0; i < records.size(); ++i) {
    slots.emplace_back(static_cast<uint32_t>(i), records[i]);
    Touch(root, records[i].name);
  }
  rec::WriteIndexHeader(root + "/INDEX00.RQM", false);
  rec::WriteTableIndex(root + "/INDEX01.RQM", true, slots);
}

}  // namespace disktest
