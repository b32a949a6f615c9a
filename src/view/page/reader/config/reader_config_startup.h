#pragma once

// Start-up step "reader": loads the reading configuration from "reader.config". Stand-in until
// the reading configuration record exists: it reads the stored text and installs nothing.
void loadReaderConfigAtStartup();
