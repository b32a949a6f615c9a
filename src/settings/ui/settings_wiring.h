#pragma once

// Hands the shell the settings views it shows from elsewhere: the profile editor and the
// start-up update check with its prompt.
void installSettingsViews();
