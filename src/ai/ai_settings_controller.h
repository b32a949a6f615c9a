#pragma once

// Creates the AI settings controller from "ai.setting" and registers it in the ServiceLocator.
// Stand-in until the AI assistant exists: nothing to register yet.
void registerAiSettingsController();
