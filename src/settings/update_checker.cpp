#include "settings/update_checker.h"

void registerUpdateChecker() {}
