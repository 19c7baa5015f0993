// The per-recording reports of the run, following the project.
#include "session/model.h"

namespace dedava {

void DezuzaModel::refreshSourceReports(DezuzaFlow& runFlow) {
  // So far only the names follow the project (after a relink).
  std::vector<DezuzaSourceReport> reports = runFlow.sourceReports.get();
  for (DezuzaSourceReport& report : reports) {
    if (const auto recording = sessionAsset(report.id, runFlow)) report.displayName = recording->displayName;
  }
  runFlow.sourceReports.set(std::move(reports));
}

}  // namespace dedava
