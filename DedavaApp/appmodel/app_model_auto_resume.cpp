// The automatic resume of interrupted analysis after a project is attached.
#include "appmodel/app_model.h"

namespace dedava {

void AppModel::scheduleAnalysisAutoResume(const Uuid&) {}

}  // namespace dedava
