#pragma once

// The "di" registration of the update checker. Stand-in until the update check exists: there
// is nothing to register yet.
void registerUpdateChecker();
