#pragma once

// Start-up step "db": built-in TXT chapter rules, default tags, trimming of the sync history.
// Stand-in until the database seeding exists: it does nothing.
void seedDatabaseDefaults();
