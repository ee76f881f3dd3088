// The machine-wide list of where each product writes its logs.
#pragma once

namespace qev {

// Appends "Product=Location" to the list under the common application-data folder.
void RegisterLogLocation();

}  // namespace qev
