// How far a run that locates moved recordings has come: while the search is
// still walking folders, neither a file nor a fraction; while a candidate's
// content is checked, its file name and the fraction of the check done.
#pragma once

#include <optional>
#include <string>

namespace dedava::dezuza {

struct DezuzaLocateProgress {
  std::optional<std::string> fileName;  // none while looking for files
  std::optional<double> fraction;       // 0…1; none while looking for files

  bool operator==(const DezuzaLocateProgress&) const = default;
};

}  // namespace dedava::dezuza
