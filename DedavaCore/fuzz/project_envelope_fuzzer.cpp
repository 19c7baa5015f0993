// project.json: the envelope decodes to a project or fails with an error
// naming the field; a project that decodes encodes again.
#include "foundation/json_codec.h"
#include "fuzz/fuzz_input.h"
#include "project/project_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  std::optional<Project> project;
  try {
    JsonPath path("project.json");
    project = DedavaProjectPackage::decodeEnvelope(parseJson(fuzzing::text(data, size), path), path);
  } catch (const std::exception&) {
    return 0;
  }
  (void)dumpJsonPretty(DedavaProjectPackage::encodeEnvelope(*project));
  return 0;
}
