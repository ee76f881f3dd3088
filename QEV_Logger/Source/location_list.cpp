// Location list. Not written yet.
#include "location_list.h"

namespace qev {

void RegisterLogLocation() {}

}  // namespace qev
