#include "ai/ai_settings_controller.h"

void registerAiSettingsController() {}
