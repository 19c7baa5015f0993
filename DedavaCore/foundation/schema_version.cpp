/*
 * Builds the error for a record that is too new, keeping its values beside the text.
 */
#include "foundation/schema_version.h"

#include "foundation/format.h"

namespace dedava {

SchemaVersionError SchemaVersionError::fileFromNewerApp(std::string store, int found, int supported) {
  // Composed before `store` is moved away below.
  std::string message = store + ": file schema version " + formatInteger(found) +
                        " is newer than this app supports (up to " + formatInteger(supported) +
                        "). Update the app to open it.";
  return SchemaVersionError(std::move(store), found, supported, message);
}

}  // namespace dedava
