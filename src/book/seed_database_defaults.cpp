/*
 * Defines the start-up step with an empty body.
 */
#include "book/seed_database_defaults.h"

void seedDatabaseDefaults() {}
